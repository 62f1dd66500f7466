/*
 * Keeps four labels in the main window's status bar, left to right port, hosts, library and
 * outbox, and fills them from what the program reports. ShowListener, ShowHosts and ShowLibrary
 * set their text once per call. WatchOutbox stores two counting functions and starts a timer that
 * redraws the outbox label through ShowWaiting.
 */
#include "gui/StatusLine.h"

#include "service/AllowedHosts.h"

#include <QLabel>
#include <QStatusBar>

using namespace Qt::Literals::StringLiterals;

namespace {
QLabel* AddLabel(QStatusBar* bar, const QString& name)
{
    auto* label = new QLabel(bar);
    label->setObjectName(name);
    bar->addWidget(label);
    return label;
}
} // namespace

// The bar is the QObject parent, so the status line is destroyed with it.
TStatusLine::TStatusLine(QStatusBar* bar)
    : QObject(bar), PortLabel(AddLabel(bar, u"PortLabel"_s)),
      HostsLabel(AddLabel(bar, u"HostsLabel"_s)), LibraryLabel(AddLabel(bar, u"LibraryLabel"_s)),
      OutboxLabel(AddLabel(bar, u"OutboxLabel"_s))
{
    connect(&m_outboxTimer, &QTimer::timeout, this, &TStatusLine::ShowWaiting);
    // Shows zero until WatchOutbox is called, since the timer is not started before that.
    OutboxLabel->setText(u"待存记录：0"_s);
}

void TStatusLine::ShowListener(TListenerSwitch::TState state, int port)
{
    using TState = TListenerSwitch::TState;
    switch (state) {
    case TState::Listening:
        PortLabel->setText(u"监听端口 %1"_s.arg(port));
        break;
    case TState::Stopped:
        PortLabel->setText(u"未监听"_s);
        break;
    case TState::PortOutOfRange:
        PortLabel->setText(u"未监听：端口 %1 不在 1–65535 之间"_s.arg(port));
        break;
    case TState::PortInUse:
        PortLabel->setText(u"未监听：端口 %1 已被占用"_s.arg(port));
        break;
    case TState::BindFailed:
        PortLabel->setText(u"未监听：端口 %1 无法使用"_s.arg(port));
        break;
    }
}

void TStatusLine::ShowHosts(const TAllowedHosts& hosts)
{
    // Example: three usable entries and one refused show 允许的主机：3 项（另有 1 项无法使用）.
    if (hosts.AllowsEveryone())
        HostsLabel->setText(u"所有主机均可发卡"_s);
    else if (hosts.Size() == 0)
        // Entries that are refused match nobody: with none usable, everyone is shut out.
        HostsLabel->setText(u"允许的主机：%1 项无法使用，所有主机均被拒绝"_s.arg(
            qsizetype(hosts.Rejected().size())));
    else if (!hosts.Rejected().empty())
        HostsLabel->setText(u"允许的主机：%1 项（另有 %2 项无法使用）"_s.arg(hosts.Size())
                                .arg(qsizetype(hosts.Rejected().size())));
    else
        HostsLabel->setText(u"允许的主机：%1 项"_s.arg(hosts.Size()));
}

void TStatusLine::ShowLibrary(const QString& description, const QString& problem)
{
    if (problem.isEmpty()) {
        LibraryLabel->setText(u"编码器库："_s + description);
        LibraryLabel->setToolTip(description);
    } else {
        LibraryLabel->setText(u"编码器库：不可用"_s);
        LibraryLabel->setToolTip(problem);
    }
}

void TStatusLine::WatchOutbox(std::function<qsizetype()> waiting,
                              std::function<qsizetype()> setAside, int intervalMs)
{
    m_waiting = std::move(waiting);
    m_setAside = std::move(setAside);
    // Drawn at once so the label is right before the first tick; calling start again restarts the
    // timer with the new interval.
    ShowWaiting();
    m_outboxTimer.start(intervalMs);
}

void TStatusLine::ShowWaiting()
{
    // A function that was never set counts as zero.
    QString text = u"待存记录：%1"_s.arg(m_waiting ? m_waiting() : 0);
    // Shown only once there are any: each needs someone to look at the side file.
    if (const qsizetype setAside = m_setAside ? m_setAside() : 0; setAside > 0)
        text += u"，搁置记录：%1"_s.arg(setAside);
    OutboxLabel->setText(text);
}
