#pragma once
// The frame of the UI: the one window's normal mode, the display language and the root view
// ChildApp, which is rebuilt whenever the language changes.

#include "wdn/platform/window_controller.h"

#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace wdn::ui {

inline constexpr char kAppTitle[] = "Wardlyn";
inline constexpr QSize kNormalSize{440, 680};
inline constexpr QSize kNormalMinimumSize{380, 520};

// The process-wide current language as a change-notifying value ("vi" until resolved). It
// mirrors the text catalog's language.
class AppLanguage : public QObject {
    Q_OBJECT
public:
    static AppLanguage& instance();
    QString value() const { return m_value; }
    // Notifies only when the value changes.
    void set(const QString& language);

signals:
    void changed(const QString& language);

private:
    QString m_value = QStringLiteral("vi");
};

// Resolves the language from a platform locale name (pt_BR -> pt, unknown -> vi), makes it the
// catalog's language and mirrors it into AppLanguage. Returns it.
QString applyLocaleLanguage(const QString& localeName);

// Puts the window in its normal form before its first showing: out of full screen, maximised
// and minimised states, 440 x 680 centred, at least 380 x 520, titled; shown unless started in
// the background; its close button only raises the close event from then on.
void setUpMainWindow(platform::WindowController& window, bool background);

enum class WindowMode { Normal, Strip, Lock };

// The palette of one seed colour, light or dark.
QPalette themePalette(const QColor& seed, bool dark);

// The root view. Each build makes a new home page in the current language; the page keeps its
// state in models outside the widgets, so a rebuild loses nothing.
class ChildApp : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    explicit ChildApp(PageFactory homePage, QWidget* parent = nullptr);
    ~ChildApp() override;

    QWidget* homePage() const { return m_home; }
    int builds() const { return m_builds; }
    // The window's mode: a close hides the window in normal mode and is ignored in the others.
    void setWindowMode(WindowMode mode) { m_mode = mode; }
    // Wires the window's close event to the mode rule above.
    void followCloseEvents(platform::WindowController& window);

private:
    void build();

    PageFactory m_factory;
    QWidget* m_home = nullptr;
    int m_builds = 0;
    WindowMode m_mode = WindowMode::Normal;
    platform::WindowController* m_window = nullptr;
    int m_listener = 0;
};

}  // namespace wdn::ui
