include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake)
add_dependencies(lumivex_api_tests lvx_test_fixtures)

# The module's dynamic symbol table defines DllGetClassObject and nothing else.
add_test(NAME ModuleExportsOnlyDllGetClassObject
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/fixtures/check_exports.sh $<TARGET_FILE:Lumivex>)
