#include "ClientTestSupport.h"
#include "FakeServer.h"

#include "plugincommon/Client.h"
#include "pluginshell/UIStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace QLN::UI::ClientTest
{
namespace
{

// Producers on several threads share one client: every record reaches the server exactly once, and each
// producer's records arrive in the order it sent them.
TEST(ClientConcurrent, ManyProducersDeliverEveryRecordOnceInOrder)
{
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 1500;
    FakeServer fake;
    std::thread accept = fake.acceptRegistration(0);
    Recorder recorder;
    Client client("127.0.0.1", fake.port, recorder.callbacks(), kSpatialiser);
    accept.join();
    ASSERT_EQ(client.getStatus(), static_cast<int>(Status::Connected));

    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&, p]
            {
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < kPerProducer; ++i)
                    while (client.sendProperty(static_cast<std::uint16_t>(5 + p), i) != 0)
                        std::this_thread::yield();
            });
    go = true;

    std::vector<int> next(kProducers, 0);
    bool inOrder = true;
    for (int n = 0; n < kProducers * kPerProducer; ++n)
    {
        auto bytes = fake.link->receive(Message::kSize);
        ASSERT_TRUE(bytes) << "after " << n << " records";
        const Message m = Message::fromBytes(reinterpret_cast<const std::uint8_t*>(bytes->data()));
        const int p = m.propertyId - 5;
        ASSERT_TRUE(p >= 0 && p < kProducers);
        inOrder = inOrder && m.value == next[p];
        ++next[p];
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, std::vector<int>(kProducers, kPerProducer));
}

// Clients made and destroyed on several threads at once share the loop's task ring without losing a task
// (a lost close would leave a destructor waiting for ever).
TEST(ClientConcurrent, ClientsComeAndGoOnSeveralThreads)
{
    UiTest::RunningServer server;
    ASSERT_EQ(server.status, Status::Running);
    std::atomic<int> registered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 5; ++i)
                {
                    Recorder recorder;
                    Client client("127.0.0.1", server.port, recorder.callbacks(), kSpatialiser);
                    if (client.getStatus() == static_cast<int>(Status::Connected))
                        ++registered;
                    client.registerInstance();
                    client.sendProperty(5, i);
                    client.sendString("name");
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(registered.load(), 20);
}

} // namespace
} // namespace QLN::UI::ClientTest
