// SPDX-License-Identifier: GPL-3.0-or-later
// SPDX-FileCopyrightText: the Tarvoli developers
#include "ui/pane/selection_requests.h"

#include "ui/pane/lazy_clipboard.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xcb/xcb.h>

namespace {

// A piece of an incremental transfer: small enough that handing it to the X
// server never keeps the window long. Qt sends pieces as large as a request
// may be, up to 16 MiB, and waits while the server reads each.
constexpr qsizetype kPiece = 256 * 1024;
// A program that stops taking the pieces for this long has gone.
constexpr int kIdleMs = 5000;

struct Job
{
    PaneText::Snapshot selection;
    LazyClipboardData::Build build;
    QByteArray text;
    bool failed = false;
};

struct Transfer
{
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t type = XCB_NONE;
    QByteArray text;
    qsizetype sent = 0;
    QElapsedTimer idle;
};

// Takes over another program's requests for the copy's text as UTF-8: holds
// them while the text is built on other threads, then answers them, in
// pieces where the text is large (ICCCM's INCR). The X protocol lets the
// owner of a selection answer when it is ready; the program pasting waits,
// the window does not. Requests for other forms go to Qt as before.
class SelectionRequests : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit SelectionRequests(xcb_connection_t *connection) : QObject(qApp), m_connection(connection)
    {
        m_clipboard = intern("CLIPBOARD");
        m_incr = intern("INCR");
        m_utf8Targets = {intern("UTF8_STRING"), intern("text/plain;charset=utf-8")};
        m_watch.setInterval(1000);
        connect(&m_watch, &QTimer::timeout, this, &SelectionRequests::dropIdle);
        qApp->installNativeEventFilter(this);
    }

    void follow(LazyClipboardData *data)
    {
        m_data = data;
        // Held requests asked for what is on the clipboard: now this copy.
        if (!m_held.empty())
            start();
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        try {
            switch (event->response_type & 0x7f) {
            case XCB_SELECTION_REQUEST:
                return takeRequest(*static_cast<const xcb_selection_request_event_t *>(message));
            case XCB_PROPERTY_NOTIFY:
                sendNext(*static_cast<const xcb_property_notify_event_t *>(message));
                return false;
            default:
                return false;
            }
        } catch (...) {
            // Short of memory: Qt answers at once, as it would without us.
            return false;
        }
    }

private:
    xcb_atom_t intern(const char *name)
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    bool takeRequest(const xcb_selection_request_event_t &request)
    {
        if (!m_data || request.selection != m_clipboard ||
            std::find(m_utf8Targets.begin(), m_utf8Targets.end(), request.target) == m_utf8Targets.end())
            return false;
        m_held.push_back(request);
        if (!m_job)
            start();
        return true;
    }

    void start()
    {
        if (!m_data) {
            answerHeld(nullptr);
            return;
        }
        auto job = std::make_shared<Job>();
        job->selection = m_data->selection();
        job->build = m_data->build();
        m_job = job;
        // The global pool is waited for before the application object goes,
        // and so before this object, its child, does.
        QThreadPool::globalInstance()->start([this, job] {
            try {
                job->text = job->build(job->selection);
            } catch (...) {
                job->failed = true;
            }
            QMetaObject::invokeMethod(this, [this, job] { built(job); }, Qt::QueuedConnection);
        });
    }

    void built(const std::shared_ptr<Job> &job)
    {
        // A copy made meanwhile has a build of its own under way.
        if (job != m_job)
            return;
        m_job.reset();
        answerHeld(job->failed ? nullptr : &job->text);
    }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        // Events go out as 32 bytes, whatever their type uses.
        char out[32] = {};
        static_assert(sizeof notify <= sizeof out, "an event fits 32 bytes");
        std::memcpy(out, &notify, sizeof notify);
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, out);
    }

    // Answers the held requests with `text`, or tells them there is none.
    void answerHeld(const QByteArray *text)
    {
        for (const xcb_selection_request_event_t &request : m_held) {
            // Old programs name no property: the target stands for it.
            const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
            if (!text) {
                notify(request, XCB_NONE);
            } else if (text->size() <= kPiece) {
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    request.target, 8, uint32_t(text->size()), text->constData());
                notify(request, property);
            } else {
                // Told of each piece taken, the next one follows.
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &events);
                const uint32_t size = uint32_t(std::min<qsizetype>(text->size(), 0x7fffffff));
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1,
                                    &size);
                Transfer t;
                t.requestor = request.requestor;
                t.property = property;
                t.type = request.target;
                t.text = *text;
                t.idle.start();
                m_transfers.push_back(std::move(t));
                m_watch.start();
                notify(request, property);
            }
        }
        m_held.clear();
        xcb_flush(m_connection);
    }

    void sendNext(const xcb_property_notify_event_t &event)
    {
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(), [&](const Transfer &t) {
            return t.requestor == event.window && t.property == event.atom;
        });
        if (it == m_transfers.end())
            return;
        // The last piece is an empty one.
        const qsizetype n = std::min(kPiece, it->text.size() - it->sent);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                            uint32_t(n), it->text.constData() + it->sent);
        it->sent += n;
        it->idle.start();
        if (n == 0)
            finish(it);
        xcb_flush(m_connection);
    }

    void finish(std::vector<Transfer>::iterator it)
    {
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, it->requestor, XCB_CW_EVENT_MASK, &none);
        m_transfers.erase(it);
        if (m_transfers.empty())
            m_watch.stop();
    }

    void dropIdle()
    {
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (it->idle.hasExpired(kIdleMs)) {
                finish(it);
                it = m_transfers.begin();
            } else {
                ++it;
            }
        }
        xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE;
    xcb_atom_t m_incr = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> m_utf8Targets;
    QPointer<LazyClipboardData> m_data;
    std::shared_ptr<Job> m_job;
    std::vector<xcb_selection_request_event_t> m_held;
    std::vector<Transfer> m_transfers;
    QTimer m_watch;
};

} // namespace

void holdSelectionRequests(LazyClipboardData *data)
{
    static QPointer<SelectionRequests> requests;
    if (!requests) {
        auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!x11 || !x11->connection())
            return;
        requests = new SelectionRequests(x11->connection());
    }
    requests->follow(data);
}
