// What the VXI-11 server reads and writes on a connection, as functions of
// bytes only: ONC RPC's record marking over TCP (RFC 5531, section 11), the
// call and reply headers, and the VXI-11 procedures' arguments and results
// through the XDR routines rpcgen made from vxi11.x. Everything a peer sends
// is taken apart here, whatever it holds, before the server acts on it; the
// fuzz target drives these functions with hostile streams.
#pragma once

#include <rpc/rpc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxi11 {

inline constexpr std::size_t kRecordMarkBytes = 4;
// The record mark: the last fragment's bit, and the fragment's length.
inline constexpr std::uint32_t kLastFragment = 0x80000000u;
// Fragment marks that add nothing still cost: a record whose marks take more
// than this many beyond its bytes is refused whatever it holds.
inline constexpr std::size_t kMaxEmptyFragments = 64;

enum class Record { Whole, Partial, TooLong };

// Whether input starts with a whole record of at most maxBytes (its fragments
// joined, marks not counted); *end is then where its last fragment ends in
// input. TooLong as soon as the marks read so far say it will be too long.
Record ScanRecord(std::string_view input, std::size_t maxBytes, std::size_t *end);
// The record ScanRecord found (input up to end), its fragments joined.
std::string JoinRecord(std::string_view input, std::size_t end);

// A call's header and the arguments the server uses.
struct CallArgs {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    int lid = 0;
    int flags = 0;
    unsigned lockTimeoutMs = 0;
    std::string data;         // device_write's data, create_link's device name
    unsigned requestSize = 0; // device_read's
    char termChar = 0;
    bool lockDevice = false; // create_link's
};

// The accept_stat of an accepted reply.
enum AcceptStat : std::uint32_t {
    kSuccess = 0,
    kProgramUnavailable = 1,
    kProgramMismatch = 2,
    kProcedureUnavailable = 3,
    kGarbageArguments = 4,
};

// What a record is: a call to serve, a call to refuse with its RPC answer, or
// no call at all (the peer does not speak ONC RPC: nothing can be answered).
enum class Decoded {
    Call,
    NotACall,
    RpcVersionMismatch,   // denied: only RPC version 2 is spoken
    ProgramUnavailable,   // neither the core nor the abort channel
    ProgramMismatch,      // a version of them other than 1
    ProcedureUnavailable, // a procedure they do not have
    GarbageArguments,     // a header or arguments that do not decode, or break a bound
};

// Decodes one record (JoinRecord's) into *call. call->xid is set whenever the
// record is a call, so that a refusal can be answered.
Decoded DecodeCall(std::string &record, CallArgs *call);

// The accept_stat that answers a refused call (kSuccess for Call).
AcceptStat RefusalStat(Decoded decoded);

// One reply record, its mark first: accepted with stat (and, for kSuccess,
// the results through their XDR routine) or, when !accepted, denied for the
// RPC version. Empty if the results cannot be encoded.
std::string EncodeReply(std::uint32_t xid, bool accepted, std::uint32_t stat, xdrproc_t results,
                        void *result);

} // namespace vxi11
