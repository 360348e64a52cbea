/*
 * Picks a translation from the user's interface languages and installs it from the program's
 * resources.
 */
#include "Translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace app {

QString translationFor(const QStringList& uiLanguages)
{
    // Languages are tried in the user's order, and English ends the search with none: for "en-US,
    // zh-TW" nothing loads.
    for (const QString& name : uiLanguages) {
        const QLocale locale(name);
        if (locale.language() == QLocale::English)
            return {};
        // Hong Kong and Macao read the same characters as Taiwan.
        if (locale.language() == QLocale::Chinese &&
            locale.script() == QLocale::TraditionalChineseScript)
            return "zh_TW";
    }
    return {};
}

void installTranslation(QCoreApplication& application)
{
    const QString language = translationFor(QLocale::system().uiLanguages());
    if (language.isEmpty())
        return;
    // Built into the program (see src/app/CMakeLists.txt).
    auto* translator = new QTranslator(&application);
    // For zh_TW this loads ":/i18n/interlayer_zh_TW.qm".
    if (translator->load(":/i18n/interlayer_" + language + ".qm"))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace app
