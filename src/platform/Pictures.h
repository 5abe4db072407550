// The program's pictures, compiled in (images.qrc), for every window that shows them.
#pragma once

// Makes the program's pictures available under ":/images/" and gives the
// application its icon (once is enough).
void LoadImages();
