# Libraries the import tracker, image pool and import statistics use.
target_link_libraries(services PUBLIC imaging repo)
# SHA-256 of duplicate originals in the fulfilment folders.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(services PUBLIC config OpenSSL::Crypto)
