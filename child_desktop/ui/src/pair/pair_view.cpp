#include "pair/pair_view.h"

#include "widgets/icons.h"
#include "widgets/overlay.h"
#include "widgets/style.h"

#include "wdn/i18n.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

constexpr int kCodeMaxChars = 11;
const QColor kGreen(0x2E, 0x7D, 0x32);

// A message row: an icon, then the text in a colour, on a rounded box.
QWidget* note(QWidget* parent, const char* name, const QPixmap& icon, const QString& text, const QColor& fg,
              const QColor& bg, QLabel** textOut = nullptr)
{
    auto* box = new QFrame(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                           .arg(QString::fromLatin1(name), bg.name()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* i = new QLabel(box);
    i->setPixmap(icon);
    i->setAlignment(Qt::AlignTop);
    row->addWidget(i);
    QLabel* t = plainLabel(text, box);
    t->setWordWrap(true);
    QFont f = t->font();
    f.setWeight(QFont::Medium);
    t->setFont(f);
    QPalette p = t->palette();
    p.setColor(QPalette::WindowText, fg);
    t->setPalette(p);
    row->addWidget(t, 1);
    if (textOut) *textOut = t;
    return box;
}

}  // namespace

QString PairView::filterCode(const QString& typed)
{
    QString out;
    for (const QChar c : typed)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(' ') || c == QLatin1Char('-'))
            out += c;
    return out.left(kCodeMaxChars);
}

PairView::PairView(PairAction action, QWidget* parent) : QWidget(parent), m_action(std::move(action))
{
    setObjectName(QStringLiteral("pairView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(24, 28, 24, 20);
    col->setSpacing(14);
    const QColor primary = primaryColour(this);

    m_icon = new QLabel(content);
    m_icon->setAlignment(Qt::AlignCenter);
    col->addWidget(m_icon);

    QLabel* title = plainLabel(qct("c.pairTitle"), content);
    title->setObjectName(QStringLiteral("pairTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    scaleFont(title, 1.5, true);
    col->addWidget(title);
    QLabel* hint = plainLabel(qct("c.pairHint"), content);
    hint->setObjectName(QStringLiteral("pairHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    col->addWidget(hint);

    col->addWidget(plainLabel(qct("c.pairCode"), content));
    m_code = new QLineEdit(content);
    m_code->setObjectName(QStringLiteral("pairCode"));
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setMaxLength(kCodeMaxChars);
    m_code->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont codeFont = m_code->font();
    codeFont.setPixelSize(24);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_code->setFont(codeFont);
    m_code->setMinimumHeight(56);
    connect(m_code, &QLineEdit::textEdited, this, [this](const QString& typed) {
        const QString kept = filterCode(typed);
        if (kept != typed) {
            const int cursor = std::min<int>(m_code->cursorPosition(), kept.size());
            m_code->setText(kept);
            m_code->setCursorPosition(cursor);
        }
    });
    connect(m_code, &QLineEdit::textChanged, this, [this] {
        if (m_error) {
            m_error.reset();
            refreshView();
        }
    });
    connect(m_code, &QLineEdit::returnPressed, this, [this] { submit(); });
    col->addWidget(m_code);

    m_button = actionButton(ButtonKind::Filled, qct("c.pairButton"), content, true);
    m_button->setObjectName(QStringLiteral("pairButton"));
    connect(m_button, &QPushButton::clicked, this, [this] { submit(); });
    col->addWidget(m_button);

    m_busyNote = note(content, "pairBusy", glyphPixmap(Glyph::Busy, primary, 18), qct("c.pairingWait"),
                      QColor(0x0D, 0x3C, 0x6E), QColor(0xE3, 0xEE, 0xF9));
    col->addWidget(m_busyNote);
    m_doneNote = note(content, "pairDone", glyphPixmap(Glyph::Check, kGreen, 18), qct("c.pairDone"), kGreen,
                      QColor(0xE4, 0xF3, 0xE5));
    col->addWidget(m_doneNote);
    m_errorNote = note(content, "pairError", glyphPixmap(Glyph::Error, QColor(0xB3, 0x26, 0x1E), 18), QString(),
                       QColor(0x8C, 0x1D, 0x18), QColor(0xF9, 0xDE, 0xDC), &m_errorText);
    col->addWidget(m_errorNote);

    QLabel* transparent = mutedLabel(qct("c.pairTransparent"), content);
    transparent->setObjectName(QStringLiteral("pairTransparent"));
    transparent->setAlignment(Qt::AlignCenter);
    col->addWidget(transparent);
    col->addWidget(versionLine(content));
    col->addStretch();
    scroll->setWidget(content);
    refreshView();
    m_code->setFocus();
}

void PairView::submit()
{
    if (m_phase != Phase::Idle) return;
    QString code = m_code->text();
    code.remove(QRegularExpression(QStringLiteral("[\\s-]")));
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    if (!eightDigits.match(code).hasMatch()) {
        m_error = qct("c.pairBadCode");
        refreshView();
        return;
    }
    m_phase = Phase::Busy;
    m_error.reset();
    refreshView();
    QPointer<PairView> self(this);
    m_action(code, [self](std::optional<QString> error) {
        if (!self) return;
        if (!error) {
            self->m_phase = Phase::Done;
        } else {
            self->m_phase = Phase::Idle;
            self->m_error = *error;
        }
        self->refreshView();
    });
}

void PairView::refreshView()
{
    const bool idle = m_phase == Phase::Idle;
    m_icon->setPixmap(m_phase == Phase::Done ? glyphPixmap(Glyph::Check, kGreen, 64)
                                             : glyphPixmap(Glyph::Link, primaryColour(this), 64));
    m_code->setEnabled(idle);
    m_button->setEnabled(idle);
    m_button->setText(buttonText(idle ? qct("c.pairButton") : qct("c.pairing")));
    m_button->setIcon(idle ? glyphIcon(Glyph::Check, Qt::white, 20) : glyphIcon(Glyph::Busy, Qt::white, 20));
    m_busyNote->setVisible(m_phase == Phase::Busy);
    m_doneNote->setVisible(m_phase == Phase::Done);
    m_errorNote->setVisible(m_error.has_value());
    if (m_error) m_errorText->setText(*m_error);
}

}  // namespace wdn::ui
