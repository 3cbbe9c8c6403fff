// Builds the test executables' precompiled header (TestPrefix.h) once for all of them.
