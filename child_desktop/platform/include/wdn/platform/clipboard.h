#pragma once
// The system clipboard, as plain text.

#include <QString>

#include <optional>

namespace wdn::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's plain text; none when it holds no text or cannot be read.
    virtual std::optional<QString> text() = 0;
    // Replaces the clipboard's content by the text; false when it could not be set.
    virtual bool setText(const QString& text) = 0;
};

// The clipboard of the running GUI application; answers none and false without one.
Clipboard& systemClipboard();

}  // namespace wdn::platform
