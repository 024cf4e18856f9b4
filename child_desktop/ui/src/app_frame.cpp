#include "wdn/ui/app_frame.h"

#include "wdn/i18n.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QStyle>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

// The one colour the light and dark schemes grow from.
const QColor kSeedColour(0x1E, 0x88, 0xE5);

// The toolkit's own labels (dialog buttons and the like) in the current language.
void loadToolkitTexts(const QString& language)
{
    static QTranslator* translator = nullptr;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    auto* t = new QTranslator;
    if (t->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(t);
        translator = t;
    } else {
        delete t;
    }
}

bool systemIsDark()
{
    const QPalette p = QApplication::style() ? QApplication::style()->standardPalette() : QApplication::palette();
    return p.color(QPalette::Window).lightness() < 128;
}

}  // namespace

AppLanguage& AppLanguage::instance()
{
    static AppLanguage language;
    return language;
}

void AppLanguage::set(const QString& language)
{
    if (language == m_value) return;
    m_value = language;
    emit changed(language);
}

QString applyLocaleLanguage(const QString& localeName)
{
    setCoreLanguage(resolveChildLanguage(localeName.toStdString()));
    const QString language = QString::fromStdString(coreLanguage());
    AppLanguage::instance().set(language);
    return language;
}

void setUpMainWindow(platform::WindowController& window, bool background)
{
    if (window.isFullScreen()) window.setFullScreen(false);
    if (window.isMaximized()) window.unmaximize();
    if (window.isMinimized()) window.restore();
    window.setSize(kNormalSize);
    window.center();
    window.setMinimumSize(kNormalMinimumSize);
    window.setTitle(QString::fromLatin1(kAppTitle));
    if (!background) window.show();
    window.setPreventClose(true);
}

QPalette themePalette(const QColor& seed, bool dark)
{
    QPalette p;
    const QColor window = dark ? QColor::fromHsl(seed.hslHue(), 20, 24) : QColor::fromHsl(seed.hslHue(), 60, 248);
    const QColor base = dark ? QColor::fromHsl(seed.hslHue(), 18, 32) : QColor(Qt::white);
    const QColor text = dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x1A, 0x1C, 0x1E);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, base);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, dark ? seed.lighter(130) : seed);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, dark ? seed.lighter(140) : seed.darker(110));
    return p;
}

ChildApp::ChildApp(PageFactory homePage, QWidget* parent) : QWidget(parent), m_factory(std::move(homePage))
{
    setObjectName(QStringLiteral("childApp"));
    setWindowTitle(QString::fromLatin1(kAppTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&AppLanguage::instance(), &AppLanguage::changed, this, [this] { build(); });
    build();
}

void ChildApp::build()
{
    const QString language = QString::fromStdString(coreLanguage());
    const QLocale locale(language);
    QLocale::setDefault(locale);
    setLocale(locale);
    QApplication::setLayoutDirection(locale.textDirection());
    loadToolkitTexts(language);
    setPalette(themePalette(kSeedColour, systemIsDark()));
    setAutoFillBackground(true);

    if (m_home) {
        layout()->removeWidget(m_home);
        m_home->deleteLater();
    }
    m_home = m_factory ? m_factory(this) : new QWidget(this);
    m_home->setObjectName(QStringLiteral("homePage"));
    layout()->addWidget(m_home);
    ++m_builds;
}

ChildApp::~ChildApp()
{
    if (m_window) m_window->removeListener(m_listener);
}

void ChildApp::followCloseEvents(platform::WindowController& window)
{
    if (m_window) m_window->removeListener(m_listener);
    m_window = &window;
    m_listener = window.addListener([this, &window](platform::WindowEvent e) {
        if (e == platform::WindowEvent::Close && m_mode == WindowMode::Normal) window.hide();
    });
}

}  // namespace wdn::ui
