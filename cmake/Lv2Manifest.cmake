# Completes and mends the LV2 data that JUCE 7.0.5's manifest writer generates for a bundle:
#
# - the ports of the "Bass Sidechain" bus get lv2:isSideChain, and a bus that is only a sidechain
#   is no main input;
# - the plug-in gets its class (EFFECT_CLASS, for an effect; JUCE writes plain lv2:Plugin), and
#   the bundle also states what the class is (class, parent and label as LV2's core vocabulary has
#   them). lilv knows a plug-in's class only from that vocabulary, which Debian's Ardour does not
#   install; without it Ardour takes Rumblet, with its sidechain audio input, for an effect;
# - what lv2_validate refuses: the maintainer moves to the plug-in's lv2:project (a doap:Project,
#   the only subject doap:maintainer may have) without the empty homepage and e-mail, which
#   lilv would show as the bundle's file:// address; doap:release goes (lv2:minorVersion and
#   lv2:microVersion carry the version); port properties leave the parameters, which are no
#   ports; the UI lists ui:noUserResize only as a feature and opts:interface only as extension
#   data; the preset's Program property is defined.
#
#   cmake -DBUNDLE=<bundle folder> [-DEFFECT_CLASS=<lv2 class, e.g. DynamicsPlugin>] -P Lv2Manifest.cmake
set(dsp "${BUNDLE}/dsp.ttl")
set(ui "${BUNDLE}/ui.ttl")
set(manifest "${BUNDLE}/manifest.ttl")

# Replaces one exact text; a text that is neither there nor already replaced means JUCE's writer
# changed, which must not pass unnoticed.
function(mend var old new)
    string(FIND "${${var}}" "${old}" at)
    if(at GREATER_EQUAL 0)
        string(REPLACE "${old}" "${new}" text "${${var}}")
        set(${var} "${text}" PARENT_SCOPE)
    elseif(NOT "${new}" STREQUAL "")
        string(FIND "${${var}}" "${new}" done)
        if(done LESS 0)
            message(FATAL_ERROR "${BUNDLE}: the LV2 data lacks \"${old}\"")
        endif()
    endif()
endfunction()

file(READ "${dsp}" ttl)
if(NOT ttl MATCHES "lv2:isSideChain")
    if(NOT ttl MATCHES "plug:(input_group_[0-9]+)\n\ta pg:InputGroup ;\n\tlv2:name \"Bass Sidechain\" ;")
        message(FATAL_ERROR "${dsp}: no \"Bass Sidechain\" input group")
    endif()
    set(group "${CMAKE_MATCH_1}")
    string(REPLACE "\t\tpg:group plug:${group} ;\n" "\t\tpg:group plug:${group} ;\n\t\tlv2:portProperty lv2:isSideChain ;\n" ttl "${ttl}")
    string(REPLACE "\tpg:mainInput plug:${group} ;\n" "" ttl "${ttl}")
endif()

if(EFFECT_CLASS)
    mend(ttl "\ta lv2:Plugin ;\n" "\ta lv2:${EFFECT_CLASS} ;\n")
endif()

if(ttl MATCHES "\tdoap:maintainer \\[")
    if(NOT ttl MATCHES "\n(<[^>\n]+>)\n\tui:ui ")
        message(FATAL_ERROR "${dsp}: no plug-in subject")
    endif()
    set(plugin "${CMAKE_MATCH_1}")
    if(NOT ttl MATCHES "\tdoap:maintainer \\[\n\t\ta foaf:Person ;\n\t\tfoaf:name \"([^\"]*)\" ;\n")
        message(FATAL_ERROR "${dsp}: no maintainer name")
    endif()
    set(maintainer "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "\tdoap:maintainer \\[[^]]*\\] ;\n" "\tlv2:project plug:project ;\n" ttl "${ttl}")
    string(REGEX REPLACE "\tdoap:release \\[[^]]*\\] ;\n" "" ttl "${ttl}")
    string(APPEND ttl "
plug:project
\ta doap:Project ;
\tdoap:name \"Rumblet\" ;
\tdoap:maintainer [
\t\ta foaf:Person ;
\t\tfoaf:name \"${maintainer}\" ;
\t] .
")
endif()

# Parameters are written with one tab, ports with two.
string(REPLACE "\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;" "" ttl "${ttl}")
string(REPLACE "\n\tlv2:portProperty lv2:enumeration ;" "" ttl "${ttl}")
file(WRITE "${dsp}" "${ttl}")

file(READ "${ui}" text)
mend(text "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;")
mend(text "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;")
file(WRITE "${ui}" "${text}")

file(READ "${manifest}" text)
set(classes "")
if(ttl MATCHES "\ta lv2:InstrumentPlugin ;" AND NOT text MATCHES "lv2:InstrumentPlugin")
    string(APPEND classes "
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
if(EFFECT_CLASS AND NOT text MATCHES "\nlv2:${EFFECT_CLASS}\n")
    # The label as LV2's core vocabulary words it: "DynamicsPlugin" -> "Dynamics Plugin".
    string(REGEX REPLACE "([a-z])([A-Z])" "\\1 \\2" label "${EFFECT_CLASS}")
    string(APPEND classes "
lv2:${EFFECT_CLASS}
\ta rdfs:Class ;
\trdfs:subClassOf lv2:Plugin ;
\trdfs:label \"${label}\" .
")
endif()
# A failed MATCHES clears CMAKE_MATCH_1, so the defining test comes first.
if(NOT text MATCHES "rdf-syntax-ns#Property" AND text MATCHES "state:state \\[ (<[^>]+:Program>) ")
    string(APPEND classes "
${CMAKE_MATCH_1}
\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;
\trdfs:label \"Program\" ;
\trdfs:range xsd:int .
")
endif()
if(classes)
    file(APPEND "${manifest}" "${classes}")
endif()
