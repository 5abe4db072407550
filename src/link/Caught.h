// What an exception that nobody expected was, for the places that must go on after
// one (the connection thread, a window's handler, the translation of the windows):
// they tell it instead of passing over it.
#pragma once

#include <string>

// The name of the type of the exception being handled ("int", "std::bad_alloc").
// Only inside a catch block.
std::string CaughtTypeName();

// Writes what the exception being handled says (what() of a standard exception,
// else its type) to standard error and to the link library's log, when one is
// loaded, after "where: ". Only inside a catch block.
void ReportCaught(const std::string& where);
