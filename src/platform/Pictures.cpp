/*
 * Registers the images resource and sets the window icon once per process.
 */
#include "platform/Pictures.h"

#include <QApplication>
#include <QIcon>

void LoadImages() {
    static const bool loaded = [] {
        Q_INIT_RESOURCE(images);
        QApplication::setWindowIcon(QIcon(":/images/pylox-service.png"));
        return true;
    }();
    (void)loaded;
}
