/*
 * Holds one static flag that begin() raises and end(), clear() and pressed_fresh() lower; both
 * queries return it.
 */
#include "ui/widgets/drag_state.h"

bool DragState::_active = false;

void DragState::begin()
{
    _active = true;
}

void DragState::end()
{
    _active = false;
}

void DragState::clear()
{
    _active = false;
}

void DragState::pressed_fresh()
{
    _active = false;
}

bool DragState::is_active()
{
    return _active;
}

bool DragState::was_drag()
{
    return _active;
}
