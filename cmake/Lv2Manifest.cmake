# Completes the LV2 data that JUCE 7.0.5's manifest writer generates for a bundle:
#
# - the ports of the "Bass Sidechain" bus get lv2:isSideChain, and a bus that is only a sidechain
#   is no main input;
# - an instrument's bundle also states what lv2:InstrumentPlugin is (class, parent and label as LV2's core
#   vocabulary has them). lilv knows a plug-in's class only from that vocabulary, which Debian's
#   Ardour does not install; without it Ardour takes Rumblet, with its sidechain audio input, for
#   an effect.
#
#   cmake -DBUNDLE=<bundle folder> -P Lv2Manifest.cmake
set(dsp "${BUNDLE}/dsp.ttl")
set(manifest "${BUNDLE}/manifest.ttl")

file(READ "${dsp}" ttl)
if(NOT ttl MATCHES "lv2:isSideChain")
    if(NOT ttl MATCHES "plug:(input_group_[0-9]+)\n\ta pg:InputGroup ;\n\tlv2:name \"Bass Sidechain\" ;")
        message(FATAL_ERROR "${dsp}: no \"Bass Sidechain\" input group")
    endif()
    set(group "${CMAKE_MATCH_1}")
    string(REPLACE "\t\tpg:group plug:${group} ;\n" "\t\tpg:group plug:${group} ;\n\t\tlv2:portProperty lv2:isSideChain ;\n" ttl "${ttl}")
    string(REPLACE "\tpg:mainInput plug:${group} ;\n" "" ttl "${ttl}")
    file(WRITE "${dsp}" "${ttl}")
endif()

file(READ "${manifest}" text)
if(ttl MATCHES "\ta lv2:InstrumentPlugin ;" AND NOT text MATCHES "lv2:InstrumentPlugin")
    file(APPEND "${manifest}" "
lv2:GeneratorPlugin
\ta rdfs:Class ;
\trdfs:subClassOf lv2:Plugin ;
\trdfs:label \"Generator Plugin\" .

lv2:InstrumentPlugin
\ta rdfs:Class ;
\trdfs:subClassOf lv2:GeneratorPlugin ;
\trdfs:label \"Instrument Plugin\" .
")
endif()
