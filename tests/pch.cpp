// Anchor for the precompiled header the test executables share.
