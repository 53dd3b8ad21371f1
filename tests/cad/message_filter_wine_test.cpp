// The message filter during real calls from the UI thread to an object in another
// apartment of the process (a worker thread standing in for AutoCAD), as Wine 8
// drives it:
//
// - MessagePending is asked only when a message new to the thread's queue wakes
//   the wait (one the server posts, one posted just before the call, the request
//   of a call coming in), once per wake. Its tick count is the time of the
//   previous wake, not of now: with messages at 0.2 s, 2.2 s and 2.5 s into the
//   call, the one at 2.2 s comes with 0.2 s, the one at 2.5 s with 2.2 s.
//   WAITDEFPROCESS keeps the call waiting and leaves posted messages in the queue.
//   A CANCELCALL answer is not acted on at once: the call waits for the server's
//   reply all the same, then fails with RPC_E_CALL_CANCELED and the server's result
//   is dropped.
// - HandleInComingCall is asked for every call into the UI thread's apartment,
//   also for a call back from the server while the UI thread's own call waits
//   (a nested call); ISHANDLED lets it run.
// - RetryRejectedCall is never asked. A server's RETRYLATER is not acted on: the
//   refused call runs at once and succeeds. A server's REJECTED ends the call with
//   RPC_E_CALL_REJECTED without the client's filter being asked.
//
// The product's filter sits under a counting one that forwards every question to
// it, so COM gets the product's answers. Its own executable: a close, once seen,
// stays seen, so the close runs last.
#include "cad/message_filter.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cad/call_filter_policy.h"
#include "fake_automation.h"

namespace {

// ---------------------------------------------------------------------------
// The UI thread's side: the product's filter, watched

// One question COM asked the filter.
struct Question {
  DWORD atMs;       // since the call started
  DWORD tickCount;  // as COM passed it
  DWORD type;       // call type, reject type or pending type
  DWORD answer;     // the product's answer, as COM got it
  DWORD thread;     // the thread COM asked on
};

// Forwards every question to the product's filter and notes it with the answer.
struct CountingFilter : IMessageFilter {
  DWORD callStart = 0;
  std::vector<Question> incoming;
  std::vector<Question> retries;
  std::vector<Question> pending;

  void Clear() {
    incoming.clear();
    retries.clear();
    pending.clear();
    callStart = GetTickCount();
  }
  Question Note(DWORD tickCount, DWORD type, DWORD answer) const {
    return {GetTickCount() - callStart, tickCount, type, answer, GetCurrentThreadId()};
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMessageFilter)) {
      *object = static_cast<IMessageFilter*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount,
                                             LPINTERFACEINFO info) override {
    DWORD answer = g_callMessageFilter.HandleInComingCall(callType, caller, tickCount, info);
    incoming.push_back(Note(tickCount, callType, answer));
    return answer;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) override {
    DWORD answer = g_callMessageFilter.RetryRejectedCall(callee, tickCount, rejectType);
    retries.push_back(Note(tickCount, rejectType, answer));
    return answer;
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) override {
    DWORD answer = g_callMessageFilter.MessagePending(callee, tickCount, pendingType);
    pending.push_back(Note(tickCount, pendingType, answer));
    return answer;
  }
};

// ---------------------------------------------------------------------------
// The server's side: a worker STA thread

// The server's own filter: refuses the next `refusals` calls of IDispatch::Invoke.
struct RefusingFilter : IMessageFilter {
  DWORD refusal = SERVERCALL_RETRYLATER;
  std::atomic<int> refusals{0};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMessageFilter)) {
      *object = static_cast<IMessageFilter*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO info) override {
    const WORD kInvokeSlot = 6;  // IUnknown's three, GetTypeInfoCount, GetTypeInfo, GetIDsOfNames
    bool invoke = info != nullptr && IsEqualIID(info->iid, IID_IDispatch) && info->wMethod == kInvokeSlot;
    if (invoke && refusals > 0) {
      --refusals;
      return refusal;
    }
    return SERVERCALL_ISHANDLED;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// A worker thread with its own apartment, serving one object until stopped.
struct ServerThread {
  IDispatch* object = nullptr;
  IMessageFilter* filter = nullptr;  // the server's own, or none
  HANDLE ready = nullptr;
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  IStream* stream = nullptr;  // the object, marshalled for the UI thread
};

DWORD WINAPI ServeUntilQuit(void* parameter) {
  ServerThread* server = static_cast<ServerThread*>(parameter);
  bool started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  if (started && server->filter != nullptr) CoRegisterMessageFilter(server->filter, nullptr);
  if (started) CoMarshalInterThreadInterfaceInStream(IID_IDispatch, server->object, &server->stream);
  SetEvent(server->ready);
  MSG message;
  while (started && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (started && server->filter != nullptr) CoRegisterMessageFilter(nullptr, nullptr);
  if (started) CoUninitialize();
  return 0;
}

// Starts the server thread; the proxy of its object for the calling thread, or null.
IDispatch* StartServer(ServerThread& server) {
  server.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  server.thread = CreateThread(nullptr, 0, ServeUntilQuit, &server, 0, &server.threadId);
  if (server.thread == nullptr) return nullptr;
  WaitForSingleObject(server.ready, INFINITE);
  IDispatch* proxy = nullptr;
  if (server.stream == nullptr ||
      FAILED(CoGetInterfaceAndReleaseStream(server.stream, IID_IDispatch, reinterpret_cast<void**>(&proxy)))) {
    return nullptr;
  }
  return proxy;
}

void StopServer(ServerThread& server) {
  if (server.thread != nullptr) {
    PostThreadMessageW(server.threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(server.thread, INFINITE);
    CloseHandle(server.thread);
  }
  if (server.ready != nullptr) CloseHandle(server.ready);
}

// A server member that posts WM_APP (wParam: its number) to `caller` at each of
// `postAtMs`, answers 42 at `answerAtMs`, and notes that it answered.
FakeHandler PostsThenAnswers(DWORD caller, std::vector<DWORD> postAtMs, DWORD answerAtMs,
                             std::atomic<bool>* answered) {
  return [=](const FakeCall&, VARIANT* result) {
    DWORD start = GetTickCount();
    auto waitUntil = [start](DWORD atMs) {
      DWORD now = GetTickCount() - start;
      if (atMs > now) Sleep(atMs - now);
    };
    for (size_t i = 0; i < postAtMs.size(); ++i) {
      waitUntil(postAtMs[i]);
      PostThreadMessageW(caller, WM_APP, i, 0);
    }
    waitUntil(answerAtMs);
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = 42;
    }
    *answered = true;
    return S_OK;
  };
}

// ---------------------------------------------------------------------------
// Fixture: the UI thread's apartment with the product's filter registered

// How one call ended.
struct CallEnd {
  HRESULT hr = E_FAIL;
  VARTYPE resultType = VT_EMPTY;
  LONG resultValue = 0;
  DWORD tookMs = 0;
};

class CallFromTheUiThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    RegisterCallMessageFilter();
    ASSERT_EQ(CoRegisterMessageFilter(&counting_, &product_), S_OK);
    ASSERT_EQ(product_, static_cast<IMessageFilter*>(&g_callMessageFilter))
        << "RegisterCallMessageFilter left the thread without the product's filter";
    DrainQueue();
  }
  void TearDown() override {
    if (proxy_ != nullptr) proxy_->Release();
    StopServer(server_);
    IMessageFilter* counting = nullptr;
    CoRegisterMessageFilter(product_, &counting);
    if (product_ != nullptr) product_->Release();
    if (counting != nullptr) counting->Release();
    RevokeCallMessageFilter();
    DrainQueue();
    CoUninitialize();
  }

  // Serves `object` from a worker thread, refused by `filter` if one is given.
  void Serve(FakeObject* object, IMessageFilter* filter = nullptr) {
    server_.object = object;
    server_.filter = filter;
    proxy_ = StartServer(server_);
    ASSERT_NE(proxy_, nullptr) << "the object did not reach the UI thread";
  }

  // Calls the served object's method `member` and notes what the filter was asked.
  CallEnd Call(const wchar_t* member) {
    CallEnd end;
    std::wstring name = member;
    LPOLESTR names[] = {&name[0]};
    DISPID id = DISPID_UNKNOWN;
    end.hr = proxy_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(end.hr)) return end;
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none = {};
    counting_.Clear();
    end.hr = proxy_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                            nullptr, nullptr);
    end.tookMs = GetTickCount() - counting_.callStart;
    end.resultType = result.vt;
    if (result.vt == VT_I4) end.resultValue = result.lVal;
    VariantClear(&result);
    return end;
  }

  // Takes every posted message off the thread's queue; their messages and wParams.
  static std::vector<std::pair<UINT, WPARAM>> DrainQueue() {
    std::vector<std::pair<UINT, WPARAM>> taken;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      taken.emplace_back(message.message, message.wParam);
    }
    return taken;
  }

  FakeWorld world_;  // first: its objects outlive both apartments
  std::atomic<bool> answered_{false};  // the server's member answered (PostsThenAnswers)
  CountingFilter counting_;
  IMessageFilter* product_ = nullptr;
  ServerThread server_;
  IDispatch* proxy_ = nullptr;
};

using Queue = std::vector<std::pair<UINT, WPARAM>>;

TEST_F(CallFromTheUiThread, MessagesArrivingDuringTheCallKeepItWaitingForTheReply) {
  ASSERT_FALSE(CloseRequested());
  FakeObject* cad = world_.Make(L"cad");
  cad->On(L"Work", DISPATCH_METHOD, PostsThenAnswers(GetCurrentThreadId(), {200, 600, 1000}, 1500, &answered_));
  ASSERT_NO_FATAL_FAILURE(Serve(cad));

  CallEnd end = Call(L"Work");
  EXPECT_EQ(end.hr, S_OK);
  EXPECT_EQ(end.resultType, VT_I4);
  EXPECT_EQ(end.resultValue, 42);

  // Asked once per message, each time while the call was outstanding, answered
  // with "go on waiting and hold the input back".
  EXPECT_EQ(counting_.pending.size(), 3u) << "one question per message the server posted";
  for (const Question& asked : counting_.pending) {
    EXPECT_EQ(asked.answer, static_cast<DWORD>(PENDINGMSG_WAITDEFPROCESS)) << "at " << asked.atMs << " ms";
    EXPECT_EQ(asked.type, static_cast<DWORD>(PENDINGTYPE_TOPLEVEL));
    EXPECT_LE(asked.atMs, end.tookMs);
  }
  EXPECT_EQ(DrainQueue(), (Queue{{WM_APP, 0}, {WM_APP, 1}, {WM_APP, 2}})) << "held back, in order";
  EXPECT_TRUE(counting_.retries.empty());
  EXPECT_EQ(world_.CallsOf(L"cad", L"Work").size(), 1u);
}

TEST_F(CallFromTheUiThread, ACallBackFromTheServerIsLetIn) {
  // An object of the UI thread's apartment, which the server calls while the UI
  // thread's own call waits for its reply.
  FakeObject* tool = world_.Make(L"tool");
  DWORD toolThread = 0;
  tool->On(L"Notify", DISPATCH_METHOD, [&toolThread](const FakeCall&, VARIANT* result) {
    toolThread = GetCurrentThreadId();
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = 7;
    }
    return S_OK;
  });
  IStream* toolStream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, tool, &toolStream), S_OK);

  FakeObject* cad = world_.Make(L"cad");
  HRESULT callBackResult = E_FAIL;
  cad->On(L"Work", DISPATCH_METHOD, [&](const FakeCall&, VARIANT* result) {
    IDispatch* toolProxy = nullptr;
    callBackResult = CoGetInterfaceAndReleaseStream(toolStream, IID_IDispatch,
                                                    reinterpret_cast<void**>(&toolProxy));
    if (FAILED(callBackResult)) return callBackResult;
    DISPPARAMS none = {};
    callBackResult = toolProxy->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none,
                                       result, nullptr, nullptr);
    toolProxy->Release();
    return callBackResult;
  });
  ASSERT_NO_FATAL_FAILURE(Serve(cad));

  CallEnd end = Call(L"Work");
  EXPECT_EQ(callBackResult, S_OK);
  EXPECT_EQ(toolThread, GetCurrentThreadId()) << "the call back ran on the UI thread";
  EXPECT_EQ(end.hr, S_OK);
  EXPECT_EQ(end.resultValue, 7);
  ASSERT_FALSE(counting_.incoming.empty()) << "the filter was not asked to let the call back in";
  for (const Question& asked : counting_.incoming) {
    EXPECT_EQ(asked.answer, static_cast<DWORD>(SERVERCALL_ISHANDLED));
    EXPECT_EQ(asked.type, static_cast<DWORD>(CALLTYPE_NESTED)) << "came in while the call waited";
    EXPECT_EQ(asked.thread, GetCurrentThreadId());
  }
  EXPECT_EQ(world_.CallsOf(L"tool", L"Notify").size(), 1u);
}

TEST_F(CallFromTheUiThread, ARefusedCallEndsAsTheServerDecidedWithoutTheFilterAsked) {
  struct Case {
    const wchar_t* server;
    DWORD refusal;
    int refusals;
    HRESULT hr;
    size_t runs;  // how often the server's member ran
  } const cases[] = {
      // Not acted on: the call runs at once.
      {L"busy twice", SERVERCALL_RETRYLATER, 2, S_OK, 1},
      {L"rejecting", SERVERCALL_REJECTED, 1, RPC_E_CALL_REJECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    FakeObject* cad = world_.Make(c.server);
    cad->On(L"Work", DISPATCH_METHOD, PostsThenAnswers(GetCurrentThreadId(), {}, 0, &answered_));
    static RefusingFilter refusing;  // outlives the server thread whatever fails
    refusing.refusal = c.refusal;
    refusing.refusals = 0;
    ASSERT_NO_FATAL_FAILURE(Serve(cad, &refusing));
    refusing.refusals = c.refusals;

    CallEnd end = Call(L"Work");
    EXPECT_EQ(end.hr, c.hr);
    EXPECT_EQ(world_.CallsOf(c.server, L"Work").size(), c.runs);
    EXPECT_EQ(end.resultType, c.runs > 0 ? VT_I4 : VT_EMPTY);
    EXPECT_TRUE(counting_.retries.empty())
        << "Wine now asks RetryRejectedCall: the filter's comment is out of date";

    proxy_->Release();
    proxy_ = nullptr;
    StopServer(server_);
    server_ = ServerThread();
  }
}

// Runs last: the close, once seen, stays seen.
TEST_F(CallFromTheUiThread, ACloseCancelsTheCallOutstandingOverTwoSeconds) {
  FakeObject* cad = world_.Make(L"cad");
  // Two messages after the two seconds: the tick count COM gives with the first
  // is the time of the wake before it.
  cad->On(L"Work", DISPATCH_METHOD,
          PostsThenAnswers(GetCurrentThreadId(), {200, 2200, 2500}, 3000, &answered_));
  ASSERT_NO_FATAL_FAILURE(Serve(cad));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_CLOSE, 0, 0));

  CallEnd end = Call(L"Work");
  ASSERT_FALSE(counting_.pending.empty());
  bool cancelled = false;
  for (const Question& asked : counting_.pending) {
    DWORD expected = asked.tickCount > kCloseCancelsCallAfterMs ? PENDINGMSG_CANCELCALL
                                                                : PENDINGMSG_WAITDEFPROCESS;
    EXPECT_EQ(asked.answer, expected) << "at " << asked.atMs << " ms, tick count " << asked.tickCount;
    cancelled = cancelled || asked.answer == static_cast<DWORD>(PENDINGMSG_CANCELCALL);
  }
  EXPECT_TRUE(cancelled) << "no question came late enough to cancel";
  EXPECT_EQ(end.hr, RPC_E_CALL_CANCELED);
  EXPECT_EQ(end.resultType, VT_EMPTY) << "the server's result is dropped";
  EXPECT_TRUE(answered_) << "Wine now cancels at once: the filter's comment is out of date";
  Queue left = DrainQueue();
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), (std::pair<UINT, WPARAM>{WM_CLOSE, 0})) << "the close is only looked at";
}

}  // namespace
