// One broadcast to 10, 1,000 and 100,000 bound receivers against a loop over
// a std::vector of std::function. A broadcast runs five passes and each
// CoReceiver has a callback for every pass, so the baseline calls each of
// its functions five times as well (five loops over the vector). Reported:
// time per delivery (one receiver through all five passes) and the ratio
// (broadcast / vector loop).
//
// BM_Broadcast uses a fresh CoMessage per broadcast, whose visited sets keep
// a receiver from acting twice per phase; BM_BroadcastPlainMessage sends a
// message without them, which shows what that bookkeeping costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "quarn/quarn.h"

namespace {

using namespace quarn;
using namespace quarn::Messages_;
using Clock = std::chrono::steady_clock;

struct IBenchNode : public IUnknown {
 protected:
  ~IBenchNode() = default;
};

}  // namespace

QUARN_DEFINE_UUID(IBenchNode, "7E0B3C55-1D9A-4E27-B6F3-8A2C5D41E903");

namespace {

long g_nCalls = 0;

// An outer object with a receiver whose five callbacks count.
class Node final : public IBenchNode {
  QUARN_UNKNOWN_IMPL(Node)

 public:
  static CoPtr<Node> Create() { return CoPtr<Node>(new Node, false); }
  CoBroadcaster m_Broadcaster;
  CoReceiver m_Receiver;

  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) {
    HRESULT hr = QueryInterfaceList_<IBenchNode>(this, riid, ppv);
    if (hr == E_NOINTERFACE) hr = m_Broadcaster.QueryInterface_(riid, ppv);
    if (hr == E_NOINTERFACE) hr = m_Receiver.QueryInterface_(riid, ppv);
    return hr;
  }

 private:
  Node()
      : m_Broadcaster(m_Unknown.GetUnknown_()),
        m_Receiver(m_Unknown.GetUnknown_(), MessageCallback(this, &Node::OnMessage)) {
    m_Receiver.m_OnPreBroadcast = m_Receiver.m_OnBeforeBroadcast = m_Receiver.m_OnAfterBroadcast =
        m_Receiver.m_OnPostBroadcast = MessageCallback(this, &Node::OnMessage);
  }
  ~Node() = default;
  void OnMessage(IMessagePtr) { ++g_nCalls; }
};

class PlainMessage final : public IMessage {
  QUARN_UNKNOWN_IMPL(PlainMessage)

 public:
  static IMessagePtr Create(int id) { return CreateInstance_<IMessage>(new PlainMessage(id)); }
  int STDMETHODCALLTYPE GetID() const override { return m_nID; }
  virtual HRESULT QueryInterface_(REFIID riid, void** ppv) { return QueryInterfaceList_<IMessage>(this, riid, ppv); }

 private:
  explicit PlainMessage(int id) : m_nID(id) {}
  ~PlainMessage() = default;
  int m_nID;
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <class SendOne>
void Run(benchmark::State& state, SendOne sendOne) {
  const int n = static_cast<int>(state.range(0));
  CoPtr<Node> hub = Node::Create();
  std::vector<CoPtr<Node>> nodes;
  nodes.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    nodes.push_back(Node::Create());
    hub->m_Broadcaster.BindReceiver(IReceiverPtr(&nodes.back()->m_Receiver, true), true);
  }
  long nBaseline = 0;
  std::vector<std::function<void(int)>> functions(static_cast<size_t>(n), [&nBaseline](int id) { nBaseline += id; });

  double broadcastSeconds = 0, loopSeconds = 0;
  for (auto _ : state) {
    const long nCallsBefore = g_nCalls;
    const auto t0 = Clock::now();
    sendOne(hub->m_Broadcaster);
    const auto t1 = Clock::now();
    for (int pass = 0; pass < 5; ++pass) {
      for (const auto& f : functions) f(1);
    }
    const auto t2 = Clock::now();
    if (g_nCalls - nCallsBefore != 5L * n) state.SkipWithError("not every receiver got every pass");
    broadcastSeconds += Seconds(t0, t1);
    loopSeconds += Seconds(t1, t2);
  }
  benchmark::DoNotOptimize(nBaseline);
  const double nDeliveries = static_cast<double>(state.iterations()) * n;
  state.counters["broadcast_ns"] = broadcastSeconds * 1e9 / nDeliveries;
  state.counters["vector_ns"] = loopSeconds * 1e9 / nDeliveries;
  state.counters["ratio"] = broadcastSeconds / loopSeconds;
  state.SetItemsProcessed(static_cast<int64_t>(nDeliveries));
}

void BM_Broadcast(benchmark::State& state) {
  Run(state, [](CoBroadcaster& b) { b.Broadcast_(1); });
}
BENCHMARK(BM_Broadcast)->Arg(10)->Arg(1000)->Arg(100000);

void BM_BroadcastPlainMessage(benchmark::State& state) {
  const IMessagePtr message = PlainMessage::Create(1);
  Run(state, [&message](CoBroadcaster& b) { b.Broadcast(message); });
}
BENCHMARK(BM_BroadcastPlainMessage)->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace
