// The VXI-11 server's wire; see vxi11_wire.h.
#include "remote/vxi11_wire.h"

#include "vxi11.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace vxi11 {

namespace {

constexpr std::uint32_t kCallMessage = 0;
constexpr std::uint32_t kReplyMessage = 1;
constexpr std::uint32_t kRpcVersion = 2;
constexpr std::uint32_t kMessageAccepted = 0;
constexpr std::uint32_t kMessageDenied = 1;
constexpr std::uint32_t kAuthNone = 0;
constexpr std::uint32_t kMaxAuthBytes = 400;

std::uint32_t MarkAt(std::string_view input, std::size_t at) {
    std::uint32_t mark = 0;
    std::memcpy(&mark, input.data() + at, sizeof mark);
    return ntohl(mark);
}

// Skips an authentication field (flavor, opaque body of at most 400 bytes).
bool SkipAuth(XDR *x) {
    std::uint32_t flavor = 0, length = 0;
    // A body longer than 400 bytes fails the whole header, so the skip buffer below is never
    // overrun.
    if (!xdr_u_int(x, &flavor) || !xdr_u_int(x, &length) || length > kMaxAuthBytes) return false;
    // A zero length means nothing follows, not even padding.
    if (length == 0) return true;
    char skip[kMaxAuthBytes];
    return xdr_opaque(x, skip, length); // with its padding
}

// Decodes the arguments of routine into *p, zeroed first; frees what the
// routine allocated once done with.
template <typename Params> class Arguments {
  public:
    // Zeroing first leaves every pointer the routine did not fill as null, so the destructor's
    // xdr_free releases only what decoding allocated, also after a decode that failed halfway.
    Arguments(XDR *x, bool_t (*routine)(XDR *, Params *)) : routine_(routine) {
        std::memset(&p_, 0, sizeof p_);
        ok_ = routine(x, &p_);
    }
    ~Arguments() {
        xdr_free(reinterpret_cast<xdrproc_t>(routine_), reinterpret_cast<char *>(&p_));
    }
    // A copy would free the same allocations a second time.
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;
    bool ok() const { return ok_; }
    const Params &operator*() const { return p_; }
    const Params *operator->() const { return &p_; }

  private:
    bool_t (*routine_)(XDR *, Params *);
    Params p_;
    bool ok_ = false;
};

// The arguments of the call's procedure; false for arguments that do not
// decode (or that the bounds of vxi11.x refuse), *known false for a procedure
// the program does not have.
bool DecodeArguments(XDR *x, CallArgs &call, bool *known) {
    *known = true;
    // The abort channel has only device_abort, whose argument is a bare link id.
    if (call.program == DEVICE_ASYNC) {
        // The assignment both marks the procedure unknown and returns false.
        if (call.procedure != device_abort) return *known = false;
        return xdr_Device_Link(x, &call.lid);
    }
    switch (call.procedure) {
    // Each case copies what the server uses out of the decoded structure before p frees it at the
    // end of the case, which is why strings are copied into call.data.
    case create_link: {
        Arguments p(x, xdr_Create_LinkParms);
        if (!p.ok()) return false;
        call.lockDevice = p->lockDevice != 0;
        call.lockTimeoutMs = p->lock_timeout;
        // A null device name becomes an empty string.
        call.data = p->device ? p->device : "";
        return true;
    }
    case device_write: {
        Arguments p(x, xdr_Device_WriteParms);
        if (!p.ok()) return false;
        call.lid = p->lid;
        call.lockTimeoutMs = p->lock_timeout;
        call.flags = p->flags;
        // Assigning with an explicit length keeps any zero bytes inside the written data.
        call.data.assign(p->data.data_val ? p->data.data_val : "", p->data.data_len);
        return true;
    }
    case device_read: {
        Arguments p(x, xdr_Device_ReadParms);
        if (!p.ok()) return false;
        call.lid = p->lid;
        call.requestSize = p->requestSize;
        call.lockTimeoutMs = p->lock_timeout;
        call.flags = p->flags;
        call.termChar = p->termChar;
        return true;
    }
    case device_readstb:
    case device_trigger:
    case device_clear:
    case device_remote:
    case device_local: {
        Arguments p(x, xdr_Device_GenericParms);
        if (!p.ok()) return false;
        call.lid = p->lid;
        call.flags = p->flags;
        call.lockTimeoutMs = p->lock_timeout;
        return true;
    }
    case device_lock: {
        Arguments p(x, xdr_Device_LockParms);
        if (!p.ok()) return false;
        call.lid = p->lid;
        call.flags = p->flags;
        call.lockTimeoutMs = p->lock_timeout;
        return true;
    }
    case device_unlock:
    case destroy_link:
        return xdr_Device_Link(x, &call.lid);
    case device_enable_srq: {
        Arguments p(x, xdr_Device_EnableSrqParms);
        // Arguments here are decoded only to check them; of their fields just the link id is kept.
        if (p.ok()) call.lid = p->lid;
        return p.ok();
    }
    case device_docmd: {
        Arguments p(x, xdr_Device_DocmdParms);
        if (p.ok()) call.lid = p->lid;
        return p.ok();
    }
    // The interrupt channel's arguments are checked and then dropped; destroy_intr_chan takes
    // none.
    case create_intr_chan: {
        Arguments p(x, xdr_Device_RemoteFunc);
        return p.ok();
    }
    case destroy_intr_chan:
        return true;
    default:
        return *known = false;
    }
}

// A decoder over the record that is destroyed with it.
class Decoder {
  public:
    // The decoder reads the record's bytes in place, so the record must outlive it; it is taken
    // non-const because xdrmem_create takes a char pointer.
    explicit Decoder(std::string &record) {
        xdrmem_create(&x_, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
    }
    ~Decoder() { xdr_destroy(&x_); }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    XDR *get() { return &x_; }

  private:
    XDR x_;
};

} // namespace

// Walks the marks without copying. For maxBytes 100, a mark 0x00000003 with three bytes followed
// by a mark 0x80000002 with two bytes gives Whole and end 13; with only the first mark and two of
// its bytes the result is Partial.
Record ScanRecord(std::string_view input, std::size_t maxBytes, std::size_t *end) {
    std::size_t at = 0, total = 0;
    for (;;) {
        // Zero-length fragments add nothing to total; this bound on the offset stops an endless
        // stream of them once the marks exceed the record's bytes by 64 marks' worth.
        if (at > maxBytes + kRecordMarkBytes * kMaxEmptyFragments) return Record::TooLong;
        if (input.size() < at + kRecordMarkBytes) return Record::Partial;
        const std::uint32_t mark = MarkAt(input, at);
        const std::size_t length = mark & ~kLastFragment;
        total += length;
        // Judged on the mark alone, before the fragment's bytes arrive, so a peer announcing a
        // huge fragment is refused without its bytes being buffered.
        if (total > maxBytes) return Record::TooLong;
        if (input.size() < at + kRecordMarkBytes + length) return Record::Partial;
        at += kRecordMarkBytes + length;
        if (mark & kLastFragment) break;
    }
    *end = at;
    return Record::Whole;
}

// end must come from a Whole result of ScanRecord, so every mark and fragment walked here lies
// inside input; for the example above it returns the five bytes of both fragments in order.
std::string JoinRecord(std::string_view input, std::size_t end) {
    std::string record;
    std::size_t from = 0;
    while (from < end) {
        const std::size_t length = MarkAt(input, from) & ~kLastFragment;
        record.append(input.substr(from + kRecordMarkBytes, length));
        from += kRecordMarkBytes + length;
    }
    return record;
}

Decoded DecodeCall(std::string &record, CallArgs *call) {
    *call = CallArgs{};
    Decoder decoder(record);
    XDR *x = decoder.get();
    std::uint32_t type = 0, rpcVersion = 0;
    // The xid is read before anything past it can fail, so every later refusal can echo it; a
    // record without even a call header is NotACall.
    if (!xdr_u_int(x, &call->xid) || !xdr_u_int(x, &type) || type != kCallMessage ||
        !xdr_u_int(x, &rpcVersion))
        return Decoded::NotACall;
    const bool header = xdr_u_int(x, &call->program) && xdr_u_int(x, &call->version) &&
                        xdr_u_int(x, &call->procedure) && SkipAuth(x) && SkipAuth(x);
    // The RPC version is judged before the rest of the header, so a peer of another version is
    // denied even when its header does not decode as version 2.
    if (rpcVersion != kRpcVersion) return Decoded::RpcVersionMismatch;
    if (!header) return Decoded::GarbageArguments;
    if (call->program != DEVICE_CORE && call->program != DEVICE_ASYNC)
        return Decoded::ProgramUnavailable;
    if (call->version != DEVICE_CORE_VERSION) // the abort channel's is 1 too
        return Decoded::ProgramMismatch;
    bool known = true;
    const bool decoded = DecodeArguments(x, *call, &known);
    // An unknown procedure is reported ahead of bad arguments, since its arguments were never
    // read.
    if (!known) return Decoded::ProcedureUnavailable;
    if (!decoded) return Decoded::GarbageArguments;
    return Decoded::Call;
}

// NotACall gets no reply and RpcVersionMismatch a denied one, so neither has an accept_stat; they
// and Call fall through to kSuccess.
AcceptStat RefusalStat(Decoded decoded) {
    switch (decoded) {
    case Decoded::ProgramUnavailable:
        return kProgramUnavailable;
    case Decoded::ProgramMismatch:
        return kProgramMismatch;
    case Decoded::ProcedureUnavailable:
        return kProcedureUnavailable;
    case Decoded::GarbageArguments:
        return kGarbageArguments;
    case Decoded::Call:
    case Decoded::NotACall:
    case Decoded::RpcVersionMismatch:
        break;
    }
    return kSuccess;
}

std::string EncodeReply(std::uint32_t xid, bool accepted, std::uint32_t stat, xdrproc_t results,
                        void *result) {
    // Results are encoded only for an accepted success with both the routine and the value given.
    const bool withResults = accepted && stat == kSuccess && results && result;
    // xdr_sizeof gives the exact encoded size, so the buffer below fits the header and the
    // results.
    const unsigned long resultBytes = withResults ? xdr_sizeof(results, result) : 0;
    // xid, message type, reply stat, verifier (flavor, length), accept stat,
    // and a mismatch's two versions.
    constexpr std::size_t kHeaderBytes = 8 * 4;
    // The first four bytes are kept for the record mark, written once the encoded length is known.
    std::vector<char> record(kRecordMarkBytes + kHeaderBytes + resultBytes);
    XDR x;
    xdrmem_create(&x, record.data() + kRecordMarkBytes,
                  static_cast<u_int>(record.size() - kRecordMarkBytes), XDR_ENCODE);
    std::uint32_t word[] = {xid, kReplyMessage, accepted ? kMessageAccepted : kMessageDenied};
    bool ok = xdr_u_int(&x, &word[0]) && xdr_u_int(&x, &word[1]) && xdr_u_int(&x, &word[2]);
    // For a program mismatch the supported versions, low to high, are 1 to 1.
    std::uint32_t low = 1, high = 1;
    if (accepted) {
        std::uint32_t flavor = kAuthNone, length = 0;
        ok = ok && xdr_u_int(&x, &flavor) && xdr_u_int(&x, &length) && xdr_u_int(&x, &stat);
        if (stat == kProgramMismatch) ok = ok && xdr_u_int(&x, &low) && xdr_u_int(&x, &high);
        if (withResults) ok = ok && results(&x, result);
    } else {
        // reject_stat RPC_MISMATCH: only RPC version 2 is spoken.
        low = high = kRpcVersion;
        std::uint32_t mismatch = 0;
        ok = ok && xdr_u_int(&x, &mismatch) && xdr_u_int(&x, &low) && xdr_u_int(&x, &high);
    }
    // The position is the number of bytes encoded: an accepted refusal with kProcedureUnavailable
    // is six words, 24 bytes, giving mark 0x80000018 and a 28-byte reply.
    const u_int length = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok) return {}; // results beyond their bounds (the buffer was sized for them)
    // One fragment carries the whole reply, so the last-fragment bit is always set.
    const std::uint32_t mark = htonl(kLastFragment | length);
    std::memcpy(record.data(), &mark, sizeof mark);
    return std::string(record.data(), kRecordMarkBytes + length);
}

} // namespace vxi11
