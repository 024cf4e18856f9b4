#include "widgets/page_stack.h"

#include <algorithm>

namespace wdn::ui {

PageStack::PageStack(QWidget* base, QWidget* parent) : QWidget(parent), m_base(base)
{
    setObjectName(QStringLiteral("pageStack"));
    m_layout = new QStackedLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(base);
}

PageStack::~PageStack()
{
    // The pages go with the stack's children, after its own fields: nothing is shown any more.
    m_gone = true;
    for (const auto& p : m_pages)
        if (p) disconnect(p, nullptr, this, nullptr);
}

void PageStack::push(QWidget* page)
{
    page->setParent(this);
    page->setProperty("wdnPushedPage", true);
    m_pages.emplace_back(page);
    connect(page, &QObject::destroyed, this, [this](QObject* o) { drop(o); });
    m_layout->addWidget(page);
    showTop();
}

void PageStack::close(QWidget* page)
{
    if (!page) return;
    m_layout->removeWidget(page);
    page->hide();
    drop(page);
    page->deleteLater();
}

QWidget* PageStack::top() const
{
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it)
        if (*it) return *it;
    return nullptr;
}

void PageStack::setBaseOnly(bool on)
{
    if (m_baseOnly == on) return;
    m_baseOnly = on;
    showTop();
}

void PageStack::setFilter(std::function<bool(QWidget*)> filter)
{
    m_filter = std::move(filter);
    showTop();
}

std::vector<QWidget*> PageStack::takePages()
{
    std::vector<QWidget*> out;
    for (const auto& p : m_pages) {
        if (!p) continue;
        disconnect(p, nullptr, this, nullptr);
        m_layout->removeWidget(p);
        out.push_back(p);
    }
    m_pages.clear();
    showTop();
    return out;
}

void PageStack::drop(QObject* page)
{
    m_pages.erase(std::remove_if(m_pages.begin(), m_pages.end(),
                                 [page](const QPointer<QWidget>& p) { return !p || p.data() == page; }),
                  m_pages.end());
    showTop();
}

void PageStack::showTop()
{
    if (m_gone) return;
    QWidget* t = nullptr;
    if (!m_baseOnly)
        for (auto it = m_pages.rbegin(); it != m_pages.rend() && !t; ++it)
            if (*it && (!m_filter || m_filter(*it))) t = *it;
    m_layout->setCurrentWidget(t ? t : m_base);
}

void closePage(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget())
        if (p->property("wdnPushedPage").toBool()) {
            if (auto* stack = qobject_cast<PageStack*>(p->parentWidget())) stack->close(p);
            return;
        }
}

void allowOverLock(QWidget* page)
{
    if (page) page->setProperty("wdnOverLock", true);
}

bool allowedOverLock(const QWidget* page) { return page && page->property("wdnOverLock").toBool(); }

}  // namespace wdn::ui
