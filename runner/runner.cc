// The runner: to be built.
