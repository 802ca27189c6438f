# Tests of the qpid::messaging layer. Parsing needs nothing; the rest talks to
# the broker that scripts/test starts.
zanthic_add_gtest(qpid_messaging_parse_test
  SOURCES test/MapTextTest.cpp test/ConnectionSettingsTest.cpp test/AddressTest.cpp
  LINKS qpid::messaging)
if(TARGET qpid_messaging_parse_test)
  # The parsers' headers are internal; the library exports their symbols.
  target_include_directories(qpid_messaging_parse_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()

# The credit rule and the settlement outcomes, without a broker.
zanthic_add_gtest(qpid_messaging_rules_test
  SOURCES test/CreditRuleTest.cpp test/SendOutcomeTest.cpp
  LINKS qpid::messaging Proton::cpp)
if(TARGET qpid_messaging_rules_test)
  target_include_directories(qpid_messaging_rules_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()

zanthic_add_gtest(qpid_messaging_broker_test
  SOURCES test/BrokerFixture.cpp test/DeliveryTest.cpp test/FetchTest.cpp
    test/AcknowledgeTest.cpp test/SendTest.cpp test/ConnectionTest.cpp test/ForeignSenderTest.cpp
    test/PropertiesTest.cpp test/NextReceiverTest.cpp test/WindowTest.cpp test/BufferReuseTest.cpp
  LINKS qpid::messaging zanthic::testing Proton::cpp
  LABELS broker
  TIMEOUT 120)
if(TARGET qpid_messaging_broker_test)
  # The foreign sender reads the test broker's options with the layer's own parser.
  target_include_directories(qpid_messaging_broker_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()

# Starts and stops nodes of its own (about 15 s to start), so the shared broker stays up.
zanthic_add_gtest(qpid_messaging_restart_test
  SOURCES test/RestartTest.cpp
  LINKS qpid::messaging zanthic::testing
  LABELS broker
  TIMEOUT 180)

# A local socket that never answers; about 30 s, the time an unanswered open is given.
zanthic_add_gtest(qpid_messaging_silent_peer_test
  SOURCES test/SilentPeerTest.cpp
  LINKS qpid::messaging
  TIMEOUT 90)
