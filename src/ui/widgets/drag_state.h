#pragma once

// One flag for the whole interface: true while a list is being dragged or is
// gliding after a drag. Press handlers inside scrolled lists ask was_drag()
// and ignore a press that ended a drag or falls into a glide.
class DragState {
public:
    DragState() = delete;

    static void begin();
    static void end();
    static void clear();
    // A new press starts with a clean flag.
    static void pressed_fresh();
    static bool is_active();
    static bool was_drag();

private:
    static bool _active;
};
