#pragma once
// Qt's own texts (the buttons and titles of its standard dialogs, the context
// menu of a text box) in the interface's language.

#include <QString>

namespace kit {

// Qt's translations folder (QLibraryInfo::TranslationsPath).
QString qtTranslationsFolder();

// Loads "qtbase_zh_CN" from the folder and installs it on the running
// application. False when the file is missing or unreadable: Qt's dialogs then
// speak English, which is no reason for a program not to start. Loading again
// replaces the earlier translation.
bool installQtTranslations(const QString& folder = qtTranslationsFolder());

}  // namespace kit
