// The translation unit that the libraries' shared precompiled header is built with.
