#include "wdn/platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace wdn::platform {

namespace {

class QtClipboard : public Clipboard {
public:
    std::optional<QString> text() override
    {
        QClipboard* c = clipboard();
        if (!c) return std::nullopt;
        const QMimeData* data = c->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text();
    }

    bool setText(const QString& text) override
    {
        QClipboard* c = clipboard();
        if (!c) return false;
        c->setText(text, QClipboard::Clipboard);
        return true;
    }

private:
    static QClipboard* clipboard()
    {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    }
};

}  // namespace

Clipboard& systemClipboard()
{
    static QtClipboard clipboard;
    return clipboard;
}

}  // namespace wdn::platform
