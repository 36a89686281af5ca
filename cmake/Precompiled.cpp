// Compiled only so that the shared precompiled headers have a target to be made in
// (cmake/BuildSpeed.cmake).
