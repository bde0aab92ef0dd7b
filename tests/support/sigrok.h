// sigrok-cli as an independent reader of the simulator's VCD files: its I2C
// decoder's annotations put in the simulator's own notation, busText(true):
// "S A0+ F8+ Sr A1+ 3C- P".
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <sys/wait.h>

inline bool haveSigrok() {
    return std::system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// sigrok's I2C annotations ("i2c-1: Address write: 48") in busText(true) notation.
inline std::string sigrokToBusText(const std::string &annotations) {
    std::istringstream in(annotations);
    std::string line, out;
    auto add = [&](const std::string &token) {
        if (!out.empty()) out += ' ';
        out += token;
    };
    auto hexByte = [](unsigned v) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", v & 0xFF);
        return std::string(text);
    };
    while (std::getline(in, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string what = line.substr(colon + 2);
        unsigned value = 0;
        if (what == "Start")
            add("S");
        else if (what == "Start repeat")
            add("Sr");
        else if (what == "Stop")
            add("P");
        else if (what == "ACK")
            out += '+';
        else if (what == "NACK")
            out += '-';
        else if (std::sscanf(what.c_str(), "Address write: %x", &value) == 1)
            add(hexByte(value << 1));
        else if (std::sscanf(what.c_str(), "Address read: %x", &value) == 1)
            add(hexByte(value << 1 | 1));
        else if (std::sscanf(what.c_str(), "Data write: %x", &value) == 1 ||
                 std::sscanf(what.c_str(), "Data read: %x", &value) == 1)
            add(hexByte(value));
    }
    return out;
}

struct SigrokDecode {
    int status = -1;         // sigrok-cli's exit status (0: it read the file)
    std::string annotations; // what it printed, errors included
    std::string busText;     // the annotations in busText(true) notation
};

// Runs sigrok's I2C decoder over the VCD file at path, SCL and SDA by name. The
// dump counts nanoseconds, so the bus waits between driver calls are long idle
// stretches; compress shortens each to that many samples, which changes no
// decoded bit and spares the decoder millions of idle samples.
inline SigrokDecode decodeI2cWithSigrok(const std::string &path, int compress) {
    const std::string command = "sigrok-cli -I vcd:compress=" + std::to_string(compress) + " -i '" +
                                path + "' -P i2c:scl=SCL:sda=SDA -A i2c 2>&1";
    SigrokDecode result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        result.annotations += buffer.data();
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.busText = sigrokToBusText(result.annotations);
    return result;
}
