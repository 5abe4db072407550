// Short changes of the board's status for sporadic faults: a status byte set to a
// value for a while, then put back; once or as a train of pulses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class StatusPulses {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    // `count` pulses on status byte `index`: VALUE for `length`, then the byte's
    // value from before the train for `gap`. A new train on a byte ends the one
    // running there (the byte is put back first).
    void Start(std::size_t index, uint8_t value, Ms length, unsigned count, Ms gap, uint8_t* status,
               Clock::time_point now);
    // Sets and puts back the bytes whose time has come.
    void Apply(uint8_t* status, Clock::time_point now);
    // Ends every train, putting its byte back.
    void Stop(uint8_t* status);
    std::optional<Clock::time_point> NextWake() const;
    std::size_t Running() const { return trains_.size(); }

private:
    struct Train {
        std::size_t index;
        uint8_t value, saved;
        Ms length, gap;
        unsigned left; // pulses still to begin
        bool high;     // within a pulse
        Clock::time_point next;
    };
    std::vector<Train> trains_;
};
