#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

/// The program's own texts (tooltips, accessible names and descriptions, the viewer's title) in
/// the user's language. Captions and error messages are never translated.
namespace app {

/// The translation to load for the user's languages, most wanted first (QLocale::uiLanguages()):
/// "zh_TW" (Traditional Chinese) or none for English, the language of the sources. The first
/// language the program has wins.
///   zh-Hant-TW => zh_TW     zh-HK => zh_TW     zh-Hans-CN => none     de-DE, zh-TW => zh_TW
///   en-US, zh-TW => none    C => none
QString translationFor(const QStringList& uiLanguages);

/// Installs the translation the user's locale asks for, if any.
void installTranslation(QCoreApplication& application);

}  // namespace app
