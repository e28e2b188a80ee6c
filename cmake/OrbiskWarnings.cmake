# Warnings for every target of the project.
add_library(orbisk_warnings INTERFACE)
target_compile_options(orbisk_warnings INTERFACE -Wall -Wextra -Wpedantic)

# Flags of the sanitizer configuration (ORBISK_SANITIZE) that the tests of risky code run under.
set(ORBISK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
