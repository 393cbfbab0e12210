// The shared library is made of the subsystems' static libraries; it has no code of its own.
