# Every target links korvel_warnings; CI turns the set into errors with
# KORVEL_WERROR=ON.
add_library(korvel_warnings INTERFACE)
target_compile_options(korvel_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wconversion -Wsign-conversion
  -Wmissing-declarations -Wcast-align -Wcast-qual
  -Wformat=2 -Wformat-nonliteral -Wformat-security
  -Wnull-dereference -Wdouble-promotion -Wundef
  -Wold-style-cast
  $<$<CXX_COMPILER_ID:GNU>:-Wuseless-cast -Wduplicated-cond -Wlogical-op>
  $<$<BOOL:${KORVEL_WERROR}>:-Werror>)
