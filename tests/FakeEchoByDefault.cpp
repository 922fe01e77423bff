// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the window tests: every TPing they make gets a scripted echo that answers in a millisecond, so they
// neither need this machine's ping permission nor send a packet.

#include "FakeEcho.h"

namespace {

FakeNetwork g_network;

const bool g_installed = [] {
    TPing::setEchoFactory(FakeEcho::factory(&g_network));
    return true;
}();

} // namespace
