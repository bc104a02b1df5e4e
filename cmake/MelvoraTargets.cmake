# Warnings for our own code; third-party headers come in as system includes.
function(melvora_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /permissive- /Zc:__cplusplus)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  endif()
endfunction()

# One static library per top-level folder, built from every source file below it.
function(melvora_add_library target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.hpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  melvora_warnings(${target})
endfunction()

# A GoogleTest executable made of every test source below a folder of tests/.
function(melvora_add_test target dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.hpp")
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE melvora_test_support ${ARGN})
  melvora_warnings(${target})
  separate_arguments(test_code_options UNIX_COMMAND "${MELVORA_TEST_CODE_OPTIONS}")
  target_compile_options(${target} PRIVATE ${test_code_options})
  # A cross build cannot run the test program while it builds (wine may not be set up yet):
  # list its tests when ctest runs.
  # Under wine the day and week simulations take minutes (each of their many clock steps
  # pays wine's cost for the calls it makes), so a hang is named later there.
  if(CMAKE_CROSSCOMPILING)
    set(discovery_mode PRE_TEST)
    set(test_timeout 600)
  else()
    set(discovery_mode POST_BUILD)
    set(test_timeout 120)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${discovery_mode}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${test_timeout})
endfunction()
