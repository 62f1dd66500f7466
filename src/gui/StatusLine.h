#pragma once

#include "service/ListenerSwitch.h"

#include <QObject>
#include <QTimer>
#include <functional>

class QLabel;
class QStatusBar;
class TAllowedHosts;

// The main window's status bar: where the listener listens, who may issue keys, which encoder
// library writes the cards, how many records wait in the outbox and how many the database
// refused and were set aside. The outbox is filled on
// other threads, so its count is asked for on a timer rather than told. GUI thread only.
class TStatusLine : public QObject
{
    Q_OBJECT

public:
    explicit TStatusLine(QStatusBar* bar);

    void ShowListener(TListenerSwitch::TState state, int port);
    void ShowHosts(const TAllowedHosts& hosts);
    // problem is empty when the library is there.
    void ShowLibrary(const QString& description, const QString& problem);
    // waiting and setAside must not block: they are asked every intervalMs on the GUI thread.
    void WatchOutbox(std::function<qsizetype()> waiting, std::function<qsizetype()> setAside = {},
                     int intervalMs = 500);

private:
    void ShowWaiting();

    QLabel* PortLabel;
    QLabel* HostsLabel;
    QLabel* LibraryLabel;
    QLabel* OutboxLabel;
    QTimer m_outboxTimer;
    std::function<qsizetype()> m_waiting;
    std::function<qsizetype()> m_setAside;
};
