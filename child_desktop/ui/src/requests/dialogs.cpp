// The child's more-time dialog and the parents' area, shown inside the window.

#include "requests/requests.h"

#include "chat/conversation.h"
#include "widgets/icons.h"
#include "widgets/overlay.h"
#include "widgets/style.h"

#include "wdn/i18n.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace wdn::ui {

namespace {

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    QLabel* l = plainLabel(text, parent);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    l->setFont(f);
    l->setWordWrap(true);
    return l;
}

QLabel* wrapped(const QString& text, QWidget* parent, const char* name)
{
    QLabel* l = plainLabel(text, parent);
    l->setWordWrap(true);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// One segment of a choice row: the chosen one filled in the primary colour, the others outlined.
QString segmentSheet(bool first, bool last)
{
    const QString left = first ? QStringLiteral("20px") : QStringLiteral("0px");
    const QString right = last ? QStringLiteral("20px") : QStringLiteral("0px");
    return QStringLiteral("QPushButton { background: transparent; color: palette(text); border: 1px solid #8A9199;"
                          " padding: 6px 10px; border-top-left-radius: %1; border-bottom-left-radius: %1;"
                          " border-top-right-radius: %2; border-bottom-right-radius: %2; }"
                          "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                          " border-color: palette(highlight); font-weight: 700; }")
        .arg(left, right);
}

// The chosen segment also carries a check mark, so it does not rely on colour alone.
void markChosen(QButtonGroup* group)
{
    for (QAbstractButton* b : group->buttons())
        b->setIcon(b->isChecked() ? glyphIcon(Glyph::Check, b->palette().color(QPalette::HighlightedText), 16)
                                  : QIcon());
}

}  // namespace

void AgentRequests::askMoreTime(bool internet)
{
    if (!m_page.overlayHost() || !m_page.mounted()) return;
    auto* overlay = new Overlay(m_page.overlayHost(), true);
    overlay->setObjectName(QStringLiteral("moreTimeDialog"));
    QWidget* card = overlay->card();
    QVBoxLayout* box = overlay->content();
    box->addWidget(titleLabel(qct(internet ? "c.askInternet" : "c.askMore"), card));

    auto minutes = std::make_shared<int>(internet ? 30 : 15);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* group = new QButtonGroup(card);
    const int choices[] = {15, 30, 60};
    for (int i = 0; i < 3; ++i) {
        const int m = choices[i];
        auto* b = new QPushButton(buttonText(QString::fromStdString(formatMinutes(m))), card);
        b->setObjectName(QStringLiteral("minutes%1").arg(m));
        b->setCheckable(true);
        b->setChecked(m == *minutes);
        // Right to left, the first choice is the rightmost segment.
        const bool rtl = card->layoutDirection() == Qt::RightToLeft;
        b->setStyleSheet(segmentSheet(rtl ? i == 2 : i == 0, rtl ? i == 0 : i == 2));
        b->setMinimumHeight(40);
        group->addButton(b, m);
        row->addWidget(b, 1);
    }
    group->setExclusive(true);
    markChosen(group);
    QObject::connect(group, &QButtonGroup::idClicked, card, [minutes, group](int m) {
        *minutes = m;
        markChosen(group);
    });
    box->addLayout(row);

    box->addWidget(wrapped(qct("c.msgLabel"), card, "msgLabel"));
    // Grows to four lines, so a whole message stays in view.
    auto* message = new MessageInput(card, kMoreTimeMessageMax);
    message->setObjectName(QStringLiteral("moreTimeMessage"));
    message->setPlaceholderText(qct("c.msgHint"));
    box->addWidget(message);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* notNow = actionButton(ButtonKind::Text, qct("c.notNow"), card);
    notNow->setObjectName(QStringLiteral("notNow"));
    QPushButton* send = actionButton(ButtonKind::Filled, qct("c.send"), card);
    send->setObjectName(QStringLiteral("send"));
    send->setDefault(true);
    buttons->addWidget(notNow);
    buttons->addWidget(send);
    box->addLayout(buttons);

    QObject::connect(notNow, &QPushButton::clicked, overlay, [overlay] { overlay->finish(); });
    QObject::connect(message, &MessageInput::submitted, send, &QPushButton::click);
    QPointer<AgentRequests> self(this);
    QObject::connect(send, &QPushButton::clicked, overlay, [self, overlay, message, minutes, internet] {
        const QString text = message->text();
        overlay->finish();
        if (!self) return;
        Json request{{"type", "more_time"}, {"minutes", *minutes}, {"message", text.toStdString()}};
        if (internet) request["kind"] = "internet";
        self->m_page.writeJson(QStringLiteral("req-%1.json").arg(self->m_deps.clock.nowMs()), request);
        if (self->m_page.mounted()) self->m_page.showMessage(qct("c.sent"), kMessageShowMs);
    });
    message->setFocus();
}

void AgentRequests::parentArea()
{
    if (!m_page.overlayHost() || !m_page.mounted()) return;
    auto* overlay = new Overlay(m_page.overlayHost(), false);
    overlay->setObjectName(QStringLiteral("parentArea"));
    QWidget* card = overlay->card();
    QVBoxLayout* box = overlay->content();
    box->addWidget(titleLabel(qct("c.forParents"), card));

    box->addWidget(wrapped(qct("c.pcPassword"), card, "pcPasswordLabel"));
    auto* password = new QLineEdit(card);
    password->setObjectName(QStringLiteral("pcPassword"));
    password->setEchoMode(QLineEdit::Password);
    password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                  Qt::ImhHiddenText);
    box->addWidget(password);
    QLabel* error = wrapped(QString(), card, "parentError");
    error->setStyleSheet(QStringLiteral("color:#B3261E;"));
    error->setMaximumHeight(error->fontMetrics().lineSpacing() * 3 + 2);
    // Its line is kept while empty, so that the dialog does not jump when an error comes.
    error->setMinimumHeight(error->fontMetrics().lineSpacing());
    box->addWidget(error);

    struct DialogState {
        std::string action = "pause";
        int minutes = kDefaultPauseMinutes;
        bool busy = false;
    };
    auto st = std::make_shared<DialogState>();

    auto* actions = new QButtonGroup(card);
    auto addAction = [&](const char* action, const QString& label) {
        auto* b = new ChoiceButton(label, card);
        b->setObjectName(QStringLiteral("action_") + QString::fromLatin1(action));
        b->setChecked(st->action == action);
        actions->addButton(b);
        box->addWidget(b);
        QObject::connect(b, &QRadioButton::toggled, card, [st, action](bool on) {
            if (on) st->action = action;
        });
        return b;
    };
    addAction("pause", qct(m_page.lockMode() ? "c.unlock" : "c.pause"));

    auto* pauseBox = new QWidget(card);
    auto* pauseLayout = new QVBoxLayout(pauseBox);
    pauseLayout->setContentsMargins(24, 0, 0, 0);
    auto* length = new QComboBox(pauseBox);
    length->setObjectName(QStringLiteral("pauseMinutes"));
    for (int m : {15, 30, 60, 120, 240, -1}) length->addItem(QString::fromStdString(pauseChoiceLabel(m)), m);
    length->setCurrentIndex(length->findData(st->minutes));
    QObject::connect(length, &QComboBox::currentIndexChanged, card,
                     [st, length](int) { st->minutes = length->currentData().toInt(); });
    pauseLayout->addWidget(length);
    pauseLayout->addWidget(wrapped(qct("c.pauseNote"), pauseBox, "pauseNote"));
    box->addWidget(pauseBox);

    if (!m_page.lockMode()) {
        addAction("resume", qct("c.resume"));
        addAction("exit", qct("c.exit"));
    }
    QObject::connect(actions, &QButtonGroup::buttonToggled, card,
                     [st, pauseBox](QAbstractButton*, bool) { pauseBox->setVisible(st->action == "pause"); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* cancel = actionButton(ButtonKind::Text, qct("c.cancel"), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton* confirm = actionButton(ButtonKind::Filled, qct("c.confirm"), card);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    box->addLayout(buttons);

    auto setBusy = [=](bool busy) {
        st->busy = busy;
        password->setEnabled(!busy);
        cancel->setEnabled(!busy);
        confirm->setEnabled(!busy);
        confirm->setText(busy ? QString() : buttonText(qct("c.confirm")));
        confirm->setIcon(busy ? glyphIcon(Glyph::Busy, confirm->palette().color(QPalette::HighlightedText), 18)
                              : QIcon());
    };

    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->finish(); });
    QPointer<AgentRequests> self(this);
    QPointer<Overlay> open(overlay);
    auto onConfirm = [=] {
        if (st->busy || !self) return;
        setBusy(true);
        error->clear();
        const std::string action = st->action;
        self->parentAuth(action, password->text().toStdString(), st->minutes, [=](Json answer) {
            if (!open) return;
            if (answer.value("ok", Json()) == Json(true)) {
                open->finish();
                if (self && self->m_page.mounted()) self->showParentResult(answer, action);
                return;
            }
            setBusy(false);
            error->setText(QString::fromStdString(json::textForm(answer.value("message", Json("")))));
            password->clear();
            password->setFocus();
        });
    };
    QObject::connect(confirm, &QPushButton::clicked, overlay, onConfirm);
    QObject::connect(password, &QLineEdit::returnPressed, overlay, onConfirm);
    password->setFocus();
}

void AgentRequests::showParentResult(const Json& answer, const std::string& action)
{
    m_deps.window.show();
    m_deps.window.focus();
    if (!m_page.overlayHost()) return;
    auto* overlay = new Overlay(m_page.overlayHost(), false, 340);
    overlay->setObjectName(QStringLiteral("parentResult"));
    QWidget* card = overlay->card();
    QVBoxLayout* box = overlay->content();
    auto* icon = new QLabel(card);
    icon->setPixmap(glyphPixmap(Glyph::Check, QColor(0x2E, 0x7D, 0x32), 40));
    icon->setAlignment(Qt::AlignCenter);
    box->addWidget(icon);
    QLabel* title = titleLabel(qct("c.forParents"), card);
    title->setAlignment(Qt::AlignCenter);
    box->addWidget(title);
    QLabel* message = wrapped(QString::fromStdString(json::textForm(answer.value("message", Json("")))), card,
                              "parentResultMessage");
    message->setAlignment(Qt::AlignCenter);
    box->addWidget(message);
    // The toolkit's own OK label, in the current language.
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, card);
    ok->setObjectName(QStringLiteral("parentResultOk"));
    ok->setCenterButtons(true);
    if (QPushButton* b = ok->button(QDialogButtonBox::Ok)) {
        // A pill like the app's other buttons, without the platform's icon.
        b->setIcon(QIcon());
        b->setMinimumHeight(40);
        b->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                        " border: none; border-radius: 20px; padding: 0 28px; font-weight: 600; }"));
    }
    box->addWidget(ok);
    QPointer<AgentRequests> self(this);
    QObject::connect(ok, &QDialogButtonBox::accepted, overlay, [self, overlay, action] {
        overlay->finish();
        if (self && action == "exit") self->m_page.exitApp();
    });
}

}  // namespace wdn::ui
