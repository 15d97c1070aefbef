# Warnings are errors in the project's own code only; third-party headers come in as system includes.
# The fuzzing build (clang) and the sanitizer build report warnings without failing: the code is held to the
# warnings of the plain g++ build. Instrumented code makes GCC's flow warnings (-Wmaybe-uninitialized,
# -Warray-bounds) fire on code that is sound, inside the standard library too, and GCC's manual advises against
# -Werror with sanitizers.
function(keyloom_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(NOT KEYLOOM_FUZZ AND NOT KEYLOOM_SANITIZE)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Every folder lists its sources by glob so that new files need no edit of a shared list.
function(keyloom_sources out)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()
