# SPDX-License-Identifier: MIT
# How the checks start the browser: headless, with nothing of its own on
# the network (no updates, sync or QUIC), a profile of its own that is
# removed after, and without the sandbox only where it cannot have one (as
# root).
function(browser_options profile out)
    set(options --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
                --disable-component-update --disable-sync --hide-scrollbars --user-data-dir=${profile})
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(uid STREQUAL "0")
        list(APPEND options --no-sandbox)
    endif()
    file(REMOVE_RECURSE ${profile})
    set(${out} ${options} PARENT_SCOPE)
endfunction()
