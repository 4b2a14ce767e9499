// Signals as window messages. A signal handler may do no more than write to a
// pipe; a thread of this module's turns each byte into a post to the window.
// A caught signal is caught once: the next one meets the default action, so a
// second Ctrl+C or SIGTERM ends a program that does not end by itself.
#pragma once

#include "platform/window.h"

// From now on `signal` posts `msg` with `mp1` to `window`. False when the
// signal cannot be caught (the program then keeps its default action).
bool catchSignal(int signal, WindowId window, std::uint32_t msg, MsgParam mp1);
// Gives the signal back its former action; the last release ends the thread.
void releaseSignal(int signal);
