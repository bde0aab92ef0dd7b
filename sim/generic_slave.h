// A plain I2C slave for tests: acknowledges its address, keeps every byte it is
// sent, and answers reads from a queue of programmed bytes (0xFF once the queue
// runs dry, as a released SDA would read). Inherits the injectable faults of
// I2cSlave: setAbsent(true) (never answers) and setClockStretch(k).
#pragma once

#include "sim/i2c_slave.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class GenericSlave : public I2cSlave {
  public:
    explicit GenericSlave(std::uint8_t addressByte) : I2cSlave(addressByte) {}

    // Bytes written to this slave after its address, over all transactions.
    const std::vector<std::uint8_t> &received() const { return received_; }
    void clearReceived() { received_.clear(); }
    // Bytes to send in later reads, in order.
    void queueRead(std::vector<std::uint8_t> bytes);
    // Not-acknowledge written bytes from the n-th (0-based, counted over
    // received()) on; -1 acknowledges everything.
    void nackFrom(int n) { nackFrom_ = n; }
    // Answer the address with a not-acknowledge (a busy chip).
    void setBusy(bool busy) { busy_ = busy; }

    int starts() const { return starts_; }
    int stops() const { return stops_; }
    // The master's answers to bytes this slave sent (true = acknowledge).
    const std::vector<bool> &readAnswers() const { return answers_; }

  protected:
    bool acceptAddress(bool read, std::uint64_t t) override;
    bool writeByte(std::uint8_t byte, std::uint64_t t) override;
    std::uint8_t readByte(std::uint64_t t) override;
    void readAnswered(bool acknowledged, std::uint64_t t) override;
    void started(bool repeated, std::uint64_t t) override;
    void stopped(std::uint64_t t) override;

  private:
    std::vector<std::uint8_t> received_;
    std::deque<std::uint8_t> toSend_;
    std::vector<bool> answers_;
    int nackFrom_ = -1;
    bool busy_ = false;
    int starts_ = 0;
    int stops_ = 0;
};

} // namespace sim
