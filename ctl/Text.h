// pylox-ctl's texts for people, in the tool's language: the message identifiers are
// Italian as everywhere in the tool, their translations lie in the window's catalogues
// (locale/<code>.po). JSON keys, metric names and other fields for programs are never
// translated.
#pragma once

#include "link/Language.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace ctl {

// Chooses the language as the window does: the one stored in the window's settings,
// else the environment's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), with its catalogue
// from the folders (CatalogueFoldersOf the program's folder); says on standard error
// when the catalogue cannot be used.
void ChooseLanguage(const std::vector<std::string>& folders);
// The translations of the chosen language.
const TTranslator& Translator();

// The translation of msgid in the chosen language; msgid itself when there is none.
std::string _(const char* msgid);

// The translation of text with %1, %2, ... replaced by the arguments in turn.
std::string Format(const char* text, std::initializer_list<std::string> args);

// Why the file at path could not be read, for people: the system's text of
// systemError, or that it is no regular file when systemError is 0.
std::string Unreadable(const std::string& path, int systemError);

// text followed by spaces up to width characters (UTF-8 characters, not bytes), so
// that the columns of a table line up in every language.
std::string Padded(const std::string& text, std::size_t width);
// The width of text in characters.
std::size_t Width(const std::string& text);

} // namespace ctl
