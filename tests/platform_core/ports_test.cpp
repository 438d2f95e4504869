/*
 * Sends messages through ports inside one process and checks order, type and who holds them at
 * each step. A message goes out with PutMsg, is taken with GetMsg and comes back to its reply port
 * through ReplyMsg. Waiting rests on the signal bit that a port takes from the task creating it.
 * I/O requests use the same reply path, here without a device behind them.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/exec/exec.h"

namespace {
// The Message must stay the first member, since the pointer from GetMsg is cast straight back to
// Numbered.
struct Numbered {
    Message message;
    int number;
};

TEST(Ports, MessagesTravelBetweenThreadsInOrderAndComeBack) {
    MsgPort* replies = CreateMsgPort();
    ASSERT_NE(replies, nullptr);
    EXPECT_EQ(replies->mp_SigTask, FindTask(nullptr));
    constexpr int count = 200;
    std::vector<Numbered> messages(count);
    std::atomic<MsgPort*> workPort{nullptr};

    std::thread worker([&] {
        MsgPort* port = CreateMsgPort();
        workPort.store(port);
        // Signalled after the store, so the main thread finds the port set once its Wait returns.
        Signal(replies->mp_SigTask, SIGBREAKF_CTRL_C);
        int expected = 0;
        while (expected < count) {
            WaitPort(port);
            // Several messages can arrive under one signal, so the port is emptied before waiting
            // again.
            while (Message* m = GetMsg(port)) {
                auto n = reinterpret_cast<Numbered*>(m);
                EXPECT_EQ(n->number, expected++) << "first in, first out";
                EXPECT_EQ(m->mn_Node.ln_Type, NT_MESSAGE);
                // Changing the sign shows that the worker's write comes back with the reply:
                // number 5 returns as -5.
                n->number = -n->number;
                ReplyMsg(m);
            }
        }
        DeleteMsgPort(port);
    });
    Wait(SIGBREAKF_CTRL_C);
    for (int i = 0; i < count; ++i) {
        messages[i].message.mn_ReplyPort = replies;
        messages[i].number = i;
        PutMsg(workPort.load(), &messages[i].message);
    }
    int back = 0;
    while (back < count) {
        WaitPort(replies);
        while (Message* m = GetMsg(replies)) {
            EXPECT_EQ(m->mn_Node.ln_Type, NT_REPLYMSG);
            EXPECT_EQ(reinterpret_cast<Numbered*>(m)->number, -back);
            back++;
        }
    }
    worker.join();
    EXPECT_EQ(GetMsg(replies), nullptr);
    DeleteMsgPort(replies);
}

TEST(Ports, PublicMessagesKeepTheirBigEndianHeader) {
    MsgPort* port = CreateMsgPort();
    MsgPort* replyPort = CreateMsgPort();
    auto message = static_cast<UBYTE*>(AllocVec(56, MEMF_PUBLIC | MEMF_CLEAR));
    ASSERT_NE(message, nullptr);
    message[8] = NT_MESSAGE;
    writeBE32(message + 14, PublicPortId(replyPort));
    writeBE16(message + 18, 56);
    PutMsg(port, reinterpret_cast<Message*>(message));
    EXPECT_EQ(reinterpret_cast<UBYTE*>(GetMsg(port)), message);
    ReplyMsg(reinterpret_cast<Message*>(message));
    // WaitPort gives the first message but leaves it at the port, so the GetMsg after it must
    // return the same one.
    EXPECT_EQ(reinterpret_cast<UBYTE*>(WaitPort(replyPort)), message);
    EXPECT_EQ(reinterpret_cast<UBYTE*>(GetMsg(replyPort)), message);
    EXPECT_EQ(message[8], NT_REPLYMSG);
    // Bytes 0 to 7 are the two 32-bit links of the header; the queue has to keep its own links
    // elsewhere.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(message[i], 0) << "no native pointers written into public memory";
    FreeVec(message);
    DeleteMsgPort(replyPort);
    DeleteMsgPort(port);
}

TEST(Ports, DeletingAPortGivesItsSignalBack) {
    std::thread([] {
        // Each port uses one signal bit, and a new task has 16 to give, 16 to 31, so the
        // seventeenth call returns null. A thread of its own starts with all of them free.
        std::vector<MsgPort*> ports;
        while (MsgPort* p = CreateMsgPort()) ports.push_back(p);
        EXPECT_EQ(ports.size(), 16u);
        DeleteMsgPort(ports.back());
        ports.pop_back();
        MsgPort* again = CreateMsgPort();
        EXPECT_NE(again, nullptr);
        ports.push_back(again);
        for (MsgPort* p : ports) DeleteMsgPort(p);
    }).join();
}

TEST(IORequests, RequestsWithoutADeviceNeverHang) {
    MsgPort* port = CreateMsgPort();
    EXPECT_EQ(CreateIORequest(nullptr, 40), nullptr);
    IORequest* request = CreateIORequest(port, 40);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->io_Message.mn_ReplyPort, port);
    EXPECT_EQ(CheckIO(request), request) << "never sent: done";
    WaitIO(request);  // returns at once when none is outstanding

    EXPECT_NE(OpenDevice("no.device", 0, request, 0), 0);
    EXPECT_NE(request->io_Error, 0);
    SendIO(request);  // not open: completes at once with an error
    EXPECT_NE(WaitIO(request), 0);
    // A reply still queued here would later be taken for a new one, and would point into a request
    // about to be deleted.
    EXPECT_EQ(GetMsg(port), nullptr) << "WaitIO took the reply off the port";
    CloseDevice(request);  // not open: nothing to do
    DeleteIORequest(request);
    DeleteMsgPort(port);
}
}
