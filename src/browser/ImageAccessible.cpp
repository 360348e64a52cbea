/*
 * Gives each TImage widget an accessibility interface with the Graphic role, and adds a press
 * action that runs the widget's OnDblClick handler through ui::guarded when one is set. A factory
 * is registered once with Qt. It answers only for the class name "TImage" and returns null for
 * anything else.
 */
#include "ImageAccessible.h"

#include "TImage.h"

#include <QAccessibleWidget>
#include <QCoreApplication>

namespace browser {

namespace {

class ImageAccessible : public QAccessibleWidget {
public:
    explicit ImageAccessible(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) {}

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << pressAction();
    }

    QString localizedActionDescription(const QString& name) const override
    {
        if (name == pressAction())
            return QCoreApplication::translate("TImage", "Open the picture at full size");
        return QAccessibleWidget::localizedActionDescription(name);
    }

    void doAction(const QString& name) override
    {
        // Every action other than the press action, including its description above, is handled by
        // the base class.
        if (name != pressAction())
            return QAccessibleWidget::doAction(name);
        const auto* image = static_cast<TImage*>(widget());
        if (image->OnDblClick)
            ui::guarded(image->OnDblClick);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* imageAccessible(const QString& className, QObject* object)
{
    // Returning null lets Qt's other factories or its default interface answer for other classes.
    if (className != QLatin1String("TImage"))
        return nullptr;
    return new ImageAccessible(static_cast<TImage*>(object));
}

}  // namespace

void installImageAccessibility()
{
    // The function-local static runs the install only on the first call, so repeated calls never
    // register the factory twice.
    static const bool installed = (QAccessible::installFactory(imageAccessible), true);
    Q_UNUSED(installed);
}

}  // namespace browser
