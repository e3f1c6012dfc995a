#pragma once
// What a library built on this platform does before it is unloaded from a
// host that keeps running: nothing of it may stay in the host's Qt
// application, and none of its threads may still run.

// Closes the sockets still open, stops the lookups (waiting for any thread
// still inside the resolver) and destroys the messaging's Qt objects. Needs
// the Qt application, if one was ever created, to still exist. Safe to call
// twice; the platform starts afresh when used again.
void TeardownPlatform();
