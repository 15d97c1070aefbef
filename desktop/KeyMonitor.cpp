#include "desktop/KeyMonitor.h"

#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/Probes.h"
#include "desktop/x11/RawInput.h"

#include <QSocketNotifier>

namespace Keyloom {

namespace {

constexpr std::uint16_t escapeKey = 53;

} // namespace

struct KeyMonitor::Impl
{
    std::unique_ptr<X11::Connection> connection;
    std::unique_ptr<X11::KeyTable> keys;
    std::unique_ptr<X11::RawInput> raw;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> handler;

    void read()
    {
        std::vector<X11::RawEvent> events;
        const bool alive = raw->read(*keys, events);
        for (const X11::RawEvent& event : events) {
            if (event.type == X11::RawEvent::Type::KeyPress && !event.keyRepeat &&
                keys->macKeyCodeOfDetail(event.detail) == escapeKey && handler)
                handler();
        }
        if (!alive)
            notifier->setEnabled(false);
    }
};

KeyMonitor::KeyMonitor() : m_impl(std::make_unique<Impl>())
{
    try {
        m_impl->connection = std::make_unique<X11::Connection>();
        m_impl->keys = std::make_unique<X11::KeyTable>(*m_impl->connection);
        if (!X11::hasXInput22(*m_impl->connection))
            throw X11::X11Error("The X server has no XInput 2.2");
        m_impl->raw = std::make_unique<X11::RawInput>(*m_impl->connection);
        m_impl->keys->selectKeymapEvents();
        m_impl->connection->flush();
    } catch (const X11::X11Error&) {
        m_impl->raw.reset();
        m_impl->keys.reset();
        m_impl->connection.reset();
        return;
    }
    m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->connection->fd(), QSocketNotifier::Read);
    Impl* impl = m_impl.get();
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [impl] { impl->read(); });
    // Events xcb read while the selection was being made are already queued and raise no notification.
    impl->read();
}

KeyMonitor::~KeyMonitor() = default;

void KeyMonitor::setHandler(std::function<void()> handler)
{
    m_impl->handler = std::move(handler);
}

bool KeyMonitor::watching() const
{
    return m_impl->raw != nullptr;
}

} // namespace Keyloom
