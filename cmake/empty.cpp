// Keeps a library target valid while a subsystem has no sources of its own.
