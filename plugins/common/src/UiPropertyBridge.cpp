#include "plugincommon/UiPropertyBridge.h"

#include <algorithm>
#include <cmath>

namespace QLN::Audio
{

UiPropertyBridge::UiPropertyBridge(const std::vector<AudioParameter*>& hostParameters, std::uint16_t uiKind_,
                                   int propertyCount)
    : uiKind(uiKind_), entries(static_cast<std::size_t>(std::max(propertyCount, 0))),
      sentValues(std::make_unique<UI::SentValues[]>(entries.size()))
{
    setHandler(UI::kGestureBegin, [this](double id) { gesture(id, true); });
    setHandler(UI::kGestureEnd, [this](double id) { gesture(id, false); });
    for (std::size_t i = 0; i < hostParameters.size(); ++i)
        bind(hostParameters[i], UI::kFirstParameter + static_cast<int>(i));

    callbacks.onIndex = [this](std::uint16_t index)
    {
        uiThreadId.store(std::this_thread::get_id());
        instanceIndex.store(index);
    };
    // A server that answers after connect() returned registers the link late: the values asked for then.
    callbacks.onRegistered = [this] { registerOnce(); };
    callbacks.onMessage = [this](UI::Message* message)
    {
        if (message != nullptr)
            onMessage(*message);
    };
}

UiPropertyBridge::~UiPropertyBridge()
{
    // The link goes first: once its destructor returns no handler runs any more.
    client.reset();
    for (Entry& entry : entries)
    {
        if (entry.parameter != nullptr)
            entry.parameter->onChange = [](AudioParameter*, double) {};
        entry.onValue = [](double) {};
        entry.parameter = nullptr;
    }
}

void UiPropertyBridge::bind(AudioParameter* parameter, int id)
{
    if (id < 0 || id >= static_cast<int>(entries.size()) || parameter == nullptr)
        return;
    Entry& entry = entries[static_cast<std::size_t>(id)];
    entry.parameter = parameter;
    entry.onValue = [parameter](double value) { parameter->setValueSilently(static_cast<float>(value)); };
    parameter->onChange = [this, id](AudioParameter*, double value) { sendToUi(id, value); };
}

void UiPropertyBridge::setHandler(int id, std::function<void(double)> handler)
{
    if (id >= 0 && id < static_cast<int>(entries.size()))
        entries[static_cast<std::size_t>(id)].onValue = std::move(handler);
}

void UiPropertyBridge::connect(std::uint16_t port)
{
    // The client's constructor has waited for the server as long as the host's thread can afford.
    client = std::make_unique<UI::Client>("127.0.0.1", port, callbacks, uiKind);
    link = client.get();
}

void UiPropertyBridge::registerInstance()
{
    if (!client)
        return;
    registerWanted = true;
    if (client->getStatus() == 5)
        registerOnce();
    else
        client->registerInstance(); // reports its error; the link registers later, or never
}

void UiPropertyBridge::registerOnce()
{
    // Here (registerInstance) and on the loop thread once the link registered: whichever comes second asks.
    if (registerWanted.load() && !registerSent.exchange(true))
        link.load()->registerInstance();
}

void UiPropertyBridge::sendToUi(int id, double value)
{
    if (!client || std::this_thread::get_id() == uiThreadId.load() || id < 0 || id > 0xFFFF)
        return;
    UI::SentValues* own =
        id < static_cast<int>(entries.size()) ? &sentValues[static_cast<std::size_t>(id)] : nullptr;
    UI::SentValues::send(*client, static_cast<std::uint16_t>(id), value, own);
}

void UiPropertyBridge::onMessage(const UI::Message& message)
{
    received.fetch_add(1);
    if (message.propertyId >= entries.size())
        return;
    if (sentValues[message.propertyId].isOwnCopy(message.value))
        return;
    entries[message.propertyId].onValue(message.value);
}

void UiPropertyBridge::gesture(double propertyId, bool open)
{
    // The id comes from another process: only a whole id of a bound parameter opens or closes a gesture.
    if (!(propertyId >= 0.0 && propertyId < static_cast<double>(entries.size())) ||
        propertyId != std::floor(propertyId))
        return;
    if (AudioParameter* parameter = entries[static_cast<std::size_t>(propertyId)].parameter)
        parameter->setGesture(open);
}

} // namespace QLN::Audio
