/*
 * Implements the framework's prompts and its start-up on Qt. A message box or file dialog first
 * asks its hook, and only without one makes sure that a QApplication exists and shows the real Qt
 * dialog over the current owner window. Texts and results are converted at this border, so callers
 * see UTF-16 strings and the ID constants.
 */
#include "demo/framework/Afx.h"

#include "demo/framework/QtBridge.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {

MessageBoxHook g_messageBoxHook;
OpenFileHook g_openFileHook;

// "Name|patterns|Name|patterns|" becomes Qt's "Name (patterns);;Name (patterns)".
QString ToQtFilter(const std::u16string& filter) {
    const QStringList parts = ToQString(filter).split(u'|', Qt::SkipEmptyParts);
    QStringList entries;
    // Takes the parts in pairs, so a last name without patterns is dropped. "Images|*.bmp;*.png|"
    // gives "Images (*.bmp *.png)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        entries.push_back(parts[i] + QStringLiteral(" (") + patterns + QStringLiteral(")"));
    }
    return entries.join(QStringLiteral(";;"));
}

} // namespace

void AfxSetMessageBoxHook(MessageBoxHook hook) {
    g_messageBoxHook = std::move(hook);
}
void AfxSetOpenFileHook(OpenFileHook hook) {
    g_openFileHook = std::move(hook);
}

int AfxMessageBox(const std::u16string& text, unsigned type) {
    if (g_messageBoxHook) {
        return g_messageBoxHook(text, type);
    }
    AfxEnsureApplication();
    // The low four bits hold the button set and the next four the icon, so each is masked before
    // it is compared.
    const bool yesNo = (type & 0xF) == MB_YESNO;
    QWidget* owner = AfxSafeOwner();
    QMessageBox box(owner);
    box.setWindowTitle(QApplication::applicationName());
    box.setText(ToQString(text));
    if (owner != nullptr) {
        // Modal to its owner (and so to the main window), shown over it.
        box.setWindowModality(Qt::WindowModal);
    }
    if (yesNo) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((type & MB_DEFBUTTON2) != 0 ? QMessageBox::No : QMessageBox::Yes);
    } else {
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Comes after the button choice because it replaces the icon set there.
    if ((type & 0xF0) == MB_ICONWARNING) {
        box.setIcon(QMessageBox::Warning);
    }
    const int answer = box.exec();
    // Anything but Yes counts as No, so closing the box never confirms.
    if (yesNo) {
        return answer == QMessageBox::Yes ? IDYES : IDNO;
    }
    return IDOK;
}

void MessageBeep() {
    QApplication::beep();
}

void AfxPumpMessage() {
    // Only what is pending: the demo never waits here for the user.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// On cancel the path is left untouched.
bool AfxGetOpenFileName(const std::u16string& filter, std::u16string* path) {
    if (g_openFileHook) {
        return g_openFileHook(filter, path);
    }
    AfxEnsureApplication();
    const QString chosen =
        QFileDialog::getOpenFileName(AfxSafeOwner(), QString(), QString(), ToQtFilter(filter));
    if (chosen.isEmpty()) {
        return false;
    }
    *path = FromQString(chosen);
    return true;
}

void AfxEnsureApplication() {
    if (QApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv, so they must live as long as it does;
        // locals would dangle after the return.
        static int argc = 1;
        static char name[] = "orvella_demo";
        static char* argv[] = {name, nullptr};
        // Lives for the whole process.
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
    }
}
