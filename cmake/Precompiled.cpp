// Compiled only so that the test binaries' shared precompiled header has a target to be made in
// (cmake/BuildSpeed.cmake).
