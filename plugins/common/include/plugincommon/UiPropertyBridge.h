#pragma once

#include "plugincommon/Client.h"
#include "plugincommon/SentValues.h"
#include "ui/parameters/AudioParameter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace QLN::Audio
{

/** A processor's binding to its web interface through the shell's UI server: one UI client of the plug-in's
    UI kind and a table from each property id of that kind to a handler and, for parameters, the parameter.

    Values from the interface run their handler on the UI client's thread; parameter changes from the host
    go to the interface from the thread they happen on, except on the UI client's own thread, so that a
    value that came from the interface is not sent back.

    The server repeats every record to every listener of the instance, the sender included. The copies of
    what this side sent are recognised and dropped: one arriving after a later change (the next automation
    value, a new preparation) would otherwise undo that change. */
class UiPropertyBridge
{
  public:
    struct Entry
    {
        std::function<void(double)> onValue = [](double) {};
        AudioParameter* parameter = nullptr;
    };

    /** Binds the host parameters to the properties from 5 on; connect() starts the link. */
    UiPropertyBridge(const std::vector<AudioParameter*>& hostParameters, std::uint16_t uiKind,
                     int propertyCount);
    ~UiPropertyBridge();

    UiPropertyBridge(const UiPropertyBridge&) = delete;
    UiPropertyBridge& operator=(const UiPropertyBridge&) = delete;

    /** The parameter follows property `id` and sends its changes there. Before connect() only. */
    void bind(AudioParameter* parameter, int id);
    /** A handler of its own for property `id`. Before connect() only. */
    void setHandler(int id, std::function<void(double)> handler);

    /** Connects to the UI server at 127.0.0.1:port, waiting no longer than the client's constructor (half a
        second at most). Without a server the link stays unconnected and the plug-in works without its
        interface; a server that answers later still registers it, and the values then apply. */
    void connect(std::uint16_t port);
    /** Asks the server for the instance's values, which then arrive as messages: at once when the link is
        registered, otherwise when it registers later (never without a server). After connect(), once. */
    void registerInstance();

    /** Sends a property, except from the UI client's own thread. The server's copy of it is not handed to
        the property's handler. For each property, one thread at a time sends (the host changes a parameter
        from one thread at a time). */
    void sendToUi(int id, double value);

    /** The index the UI server gave this instance; 0xFFFF until then or without a server. */
    std::uint16_t getInstanceIndex() const { return instanceIndex.load(); }
    /** How many records arrived from the server (the first are the instance's values it sends when the
        link registers). */
    int getReceivedCount() const { return received.load(); }
    /** The link's status (UI::Status values); 11 before connect(). */
    int getStatus() const { return client ? client->getStatus() : 11; }

  private:
    void registerOnce();
    void onMessage(const UI::Message& message);
    void gesture(double propertyId, bool open);

    const std::uint16_t uiKind;
    std::vector<Entry> entries;
    std::unique_ptr<UI::SentValues[]> sentValues;
    UI::Client::Callbacks callbacks;
    std::unique_ptr<UI::IClient> client;
    std::atomic<std::uint16_t> instanceIndex{0xFFFF};
    std::atomic<std::thread::id> uiThreadId{};
    std::atomic<int> received{0};
    // The client, for the loop thread, which must not read `client` while the destructor resets it (the
    // client itself lives until its loop has let go of it).
    std::atomic<UI::IClient*> link{nullptr};
    std::atomic<bool> registerWanted{false}; // registerInstance() was called
    std::atomic<bool> registerSent{false};   // the request went to the client, once
};

} // namespace QLN::Audio
