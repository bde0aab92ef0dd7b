// Fuzz target for what a VXI-11 client can send on its TCP stream: the bytes
// are taken as the server takes them, one record after another (fragments
// joined, sizes bounded to a call's worth), each record decoded as a call of
// the core or the abort channel with its procedure's XDR arguments, and each
// call answered as the server answers it, the reply read back. A fault, a
// leak, a record or argument beyond its bound, or a reply that does not read
// back as written ends the run.
#include "remote/vxi11_server.h"
#include "remote/vxi11_wire.h"

#include "vxi11.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// Reads a reply record back: one last fragment holding the whole reply, the
// xid, an accepted reply with the accept stat, and the results through their
// routine (none for a refusal), nothing left over.
template <typename Result>
void ReadBack(const std::string &reply, std::uint32_t xid, std::uint32_t stat,
              bool_t (*routine)(XDR *, Result *), Result *back) {
    Require(reply.size() >= vxi11::kRecordMarkBytes + 12);
    std::uint32_t mark = 0;
    std::memcpy(&mark, reply.data(), sizeof mark);
    mark = ntohl(mark);
    Require((mark & vxi11::kLastFragment) != 0);
    Require((mark & ~vxi11::kLastFragment) == reply.size() - vxi11::kRecordMarkBytes);
    std::string body = reply.substr(vxi11::kRecordMarkBytes);
    XDR x;
    xdrmem_create(&x, body.data(), static_cast<u_int>(body.size()), XDR_DECODE);
    std::uint32_t word[6] = {};
    for (std::uint32_t &w : word)
        Require(xdr_u_int(&x, &w));
    Require(word[0] == xid && word[1] == 1 /* reply */ && word[2] == 0 /* accepted */);
    Require(word[5] == stat);
    std::uint32_t versions[2] = {}; // the lowest and highest spoken
    if (stat == vxi11::kProgramMismatch)
        Require(xdr_u_int(&x, &versions[0]) && xdr_u_int(&x, &versions[1]) && versions[0] == 1);
    if (routine) Require(routine(&x, back));
    Require(xdr_getpos(&x) == body.size());
    xdr_destroy(&x);
}

// Answers the call as the server does (its data is what the answer carries),
// and reads the answer back.
void AnswerAndReadBack(vxi11::CallArgs &call) {
    if (call.program == DEVICE_CORE && call.procedure == device_read) {
        // A read's answer: at most what the client asked for, at most the bound.
        std::string data = call.data;
        data.resize(std::min<std::size_t>({call.requestSize, VXI11_MAX_DATA, 1024}), '\n');
        Device_ReadResp result{};
        result.reason = 4;
        result.data.data_len = static_cast<u_int>(data.size());
        result.data.data_val = data.data();
        const std::string reply =
            vxi11::EncodeReply(call.xid, true, vxi11::kSuccess,
                               reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &result);
        Device_ReadResp back{};
        ReadBack(reply, call.xid, vxi11::kSuccess, xdr_Device_ReadResp, &back);
        Require(back.data.data_len == data.size());
        Require(data.empty() || std::memcmp(back.data.data_val, data.data(), data.size()) == 0);
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), reinterpret_cast<char *>(&back));
        return;
    }
    if (call.program == DEVICE_CORE && call.procedure == create_link) {
        Create_LinkResp result{0, call.lid, 1234, static_cast<u_int>(kVxi11MaxRecvSize)};
        const std::string reply =
            vxi11::EncodeReply(call.xid, true, vxi11::kSuccess,
                               reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &result);
        Create_LinkResp back{};
        ReadBack(reply, call.xid, vxi11::kSuccess, xdr_Create_LinkResp, &back);
        Require(back.abortPort == 1234);
        return;
    }
    Device_WriteResp result{0, static_cast<u_int>(call.data.size())};
    const std::string reply =
        vxi11::EncodeReply(call.xid, true, vxi11::kSuccess,
                           reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &result);
    Device_WriteResp back{};
    ReadBack(reply, call.xid, vxi11::kSuccess, xdr_Device_WriteResp, &back);
    Require(back.size == call.data.size());
}

// The calls of one stream: as many as a connection would be served before
// the input runs out.
constexpr int kMostCalls = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    std::string input(reinterpret_cast<const char *>(bytes), size);
    for (int calls = 0; calls < kMostCalls; ++calls) {
        std::size_t end = 0;
        const vxi11::Record found = vxi11::ScanRecord(input, kVxi11MaxCallBytes, &end);
        if (found != vxi11::Record::Whole) break; // waits for more, or drops the peer
        Require(end >= vxi11::kRecordMarkBytes && end <= input.size());
        std::string record = vxi11::JoinRecord(input, end);
        Require(record.size() <= static_cast<std::size_t>(kVxi11MaxCallBytes));
        Require(record.size() <= end);
        input.erase(0, end);

        vxi11::CallArgs call;
        const vxi11::Decoded decoded = vxi11::DecodeCall(record, &call);
        switch (decoded) {
        case vxi11::Decoded::NotACall:
            return 0; // the server drops the connection
        case vxi11::Decoded::RpcVersionMismatch:
            Require(!vxi11::EncodeReply(call.xid, false, 0, nullptr, nullptr).empty());
            continue;
        case vxi11::Decoded::ProgramUnavailable:
        case vxi11::Decoded::ProgramMismatch:
        case vxi11::Decoded::ProcedureUnavailable:
        case vxi11::Decoded::GarbageArguments: {
            const std::uint32_t stat = vxi11::RefusalStat(decoded);
            Require(stat != vxi11::kSuccess);
            ReadBack<Device_Error>(vxi11::EncodeReply(call.xid, true, stat, nullptr, nullptr),
                                   call.xid, stat, nullptr, nullptr);
            continue;
        }
        case vxi11::Decoded::Call:
            break;
        }
        // What the server acts on is within the bounds of vxi11.x.
        Require(call.program == DEVICE_CORE || call.program == DEVICE_ASYNC);
        Require(call.version == 1);
        if (call.procedure == create_link)
            Require(call.data.size() <= VXI11_MAX_DEVICE_NAME);
        else
            Require(call.data.size() <= VXI11_MAX_DATA);
        AnswerAndReadBack(call);
    }
    return 0;
}
