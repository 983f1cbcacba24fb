// Anchor for the precompiled header the libraries share.
