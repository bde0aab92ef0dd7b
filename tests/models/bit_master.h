// A bit-level I2C master for the chip-model tests: it moves the two lines one
// level change at a time, as the bridge does, straight into the slaves' edge
// inputs, with the open-drain resolution and clock stretching of a real bus.
//
// A script is a list of tokens:
//   S      start (a repeated start inside a transaction)
//   P      stop
//   A0     a byte written (hex)
//   rd     a byte read, answered with not-acknowledge (the last byte)
//   rda    a byte read, answered with acknowledge (more wanted)
// run() returns the trace, each byte followed by + (acknowledged) or -:
//   run("S A0 F8 Sr A1 rd P") -> "S A0+ F8+ S A1+ 3C- P"
#pragma once

#include "sim/i2c_slave.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace models_test {

class BitMaster {
  public:
    static constexpr std::uint64_t kHalfBitNs = 5'000; // 100 kHz

    BitMaster(std::initializer_list<sim::I2cSlave *> slaves) : slaves_(slaves) {}
    void add(sim::I2cSlave *slave) { slaves_.push_back(slave); }

    std::uint64_t now() const { return t_; }
    void wait(std::uint64_t ns) { t_ += ns; }
    int stretchedReads() const { return stretched_; }
    const std::vector<std::uint8_t> &lastReads() const { return reads_; }

    std::string run(const std::string &script) {
        std::istringstream in(script);
        std::string out, tok;
        reads_.clear();
        auto emit = [&out](const std::string &s) { out += (out.empty() ? "" : " ") + s; };
        while (in >> tok) {
            if (tok == "S" || tok == "Sr") {
                start();
                emit("S");
            } else if (tok == "P") {
                stop();
                emit("P");
            } else if (tok == "rd" || tok == "rda") {
                const std::uint8_t b = readByte(tok == "rda");
                reads_.push_back(b);
                emit(hex(b) + (tok == "rda" ? "+" : "-"));
            } else {
                const auto b = static_cast<std::uint8_t>(std::stoul(tok, nullptr, 16));
                emit(hex(b) + (writeByte(b) ? "+" : "-"));
            }
        }
        return out;
    }

  private:
    static std::string hex(std::uint8_t b) {
        char s[3];
        std::snprintf(s, sizeof s, "%02X", b);
        return s;
    }

    bool sclLine() const {
        bool level = scl_;
        for (auto *s : slaves_)
            level = level && !s->pullsSclLow();
        return level;
    }
    bool sdaLine() const {
        bool level = sda_;
        for (auto *s : slaves_)
            level = level && !s->pullsSdaLow();
        return level;
    }
    // Deliver the resolved levels until no slave changes them any more.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            const bool scl = sclLine(), sda = sdaLine();
            if (scl == seenScl_ && sda == seenSda_) return;
            seenScl_ = scl;
            seenSda_ = sda;
            for (auto *s : slaves_)
                s->lines(scl, sda, t_);
        }
    }
    void setSda(bool level) {
        sda_ = level;
        t_ += kHalfBitNs;
        settle();
    }
    void setScl(bool level) {
        const bool released = level && !scl_;
        scl_ = level;
        t_ += kHalfBitNs;
        if (released)
            for (auto *s : slaves_)
                s->masterReleasedScl();
        settle();
        for (int tries = 0; released && !sclLine() && tries < 1000; ++tries) {
            ++stretched_;
            t_ += kHalfBitNs;
            for (auto *s : slaves_)
                s->pinRead();
            settle();
        }
    }

    void start() {
        if (!scl_) { // repeated start: both lines up first
            setSda(true);
            setScl(true);
        }
        setSda(false);
        setScl(false);
    }
    void stop() {
        setSda(false);
        setScl(true);
        setSda(true);
    }
    bool writeByte(std::uint8_t b) {
        for (int i = 7; i >= 0; --i) {
            setSda((b >> i) & 1);
            setScl(true);
            setScl(false);
        }
        setSda(true);
        setScl(true);
        const bool ack = !sdaLine();
        setScl(false);
        return ack;
    }
    std::uint8_t readByte(bool ack) {
        setSda(true);
        std::uint8_t b = 0;
        for (int i = 0; i < 8; ++i) {
            setScl(true);
            b = static_cast<std::uint8_t>((b << 1) | (sdaLine() ? 1 : 0));
            setScl(false);
        }
        setSda(!ack);
        setScl(true);
        setScl(false);
        setSda(true);
        return b;
    }

    std::vector<sim::I2cSlave *> slaves_;
    std::vector<std::uint8_t> reads_;
    std::uint64_t t_ = 0;
    bool scl_ = true, sda_ = true;
    bool seenScl_ = true, seenSda_ = true;
    int stretched_ = 0;
};

} // namespace models_test
