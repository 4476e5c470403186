# Windows: the completion sound, the icon and the version become resources of the executable.
if(WIN32)
    enable_language(RC)
    # The files named in the script are found beside it (the version's header in the build); a
    # change to any of them rebuilds it.
    add_library(tessalune_res_win32 OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/tessalune.rc)
    # The version block's numbers come from the project's version, which app/version.h holds.
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/version_resource.h.in
        ${CMAKE_CURRENT_BINARY_DIR}/version_resource.h @ONLY)
    target_include_directories(tessalune_res_win32 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_BINARY_DIR})
    set(resource_inputs ${CMAKE_CURRENT_SOURCE_DIR}/finish.wav
        ${CMAKE_CURRENT_SOURCE_DIR}/tessalune.ico ${CMAKE_CURRENT_BINARY_DIR}/version_resource.h)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tessalune.rc PROPERTIES
        OBJECT_DEPENDS "${resource_inputs}")
    # A resource object defines no symbol, so a linker would never take it out of a static
    # library: it goes straight into every executable that links the sound, and only there.
    target_sources(tessalune_res INTERFACE
        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:tessalune_res_win32>>)
endif()
