// The nine help topics. Lines are written here as they read; the table pads each to
// the viewer's 53 columns, so an empty entry is a blank line.
#include "screen/help_texts.h"

#include <initializer_list>
#include <utility>

#include "ground/cp437.h"

namespace {

// Builds one topic's text: each view is copied into a string of its own, filled up with blanks to
// kHelpLineWidth and kept in the order given. The width is counted in bytes, which equals columns
// only because the texts are code page 437, one byte per character. "Dateien angelegt:" has 17
// characters and gets 36 blanks; an empty entry becomes 53 blanks. The views need to live only for
// the duration of the call, because the result owns its characters.
std::vector<std::string> Padded(std::initializer_list<std::string_view> lines) {
    std::vector<std::string> out;
    // The number of lines is known beforehand, so the vector never has to grow and move its
    // strings while it is filled.
    out.reserve(lines.size());
    for (std::string_view line : lines) {
        // A view cannot be lengthened, so the padding needs an owned copy.
        std::string padded(line);
        // The comparison is needed because resize also shortens: without it a line of more than 53
        // characters would lose its end. Such a line passes through at its full length instead, so
        // keeping within the width is up to whoever writes the text.
        if (padded.size() < kHelpLineWidth) padded.resize(kHelpLineWidth, ' ');
        // Moving hands the padded text over without a second copy; the local string is not used
        // again before the next round makes a new one.
        out.push_back(std::move(padded));
    }
    return out;
}

// Text of topic 101. Line breaks and hyphens are set by hand, since Padded neither wraps nor joins
// lines; a changed word may mean breaking the rest of its paragraph anew. The figures in section
// B, 4096 bytes read 1000 times, appear again in PerformanceLines and have to change together with
// it. A double backslash in the source is a single character in the text, so the STATUS line is
// one column shorter than it looks here.
std::vector<std::string> InfoLines() {
    return Padded({
        "",
        "   Dauertest Utility  TARVENIK"_cp437,
        "──────────────────────────────────────────────────── "_cp437,
        "Dieses Programm dient dazu, Netzwerkadapter aller"_cp437,
        "Art unter dem Betriebssystem NOVELL zu testen. Um"_cp437,
        "eine fehlerfreie Funktion der Adapter sicherzu-"_cp437,
        "stellen, sollte jeder Adapter diesen Test in einem"_cp437,
        "Verfahren von mehreren Stunden durchlaufen. Hierzu"_cp437,
        "werden auf dem File-Server verschiedene Arten von"_cp437,
        "Dateien angelegt:"_cp437,
        "",
        "   A: DAUERTEST-FILE              TEMPXX"_cp437,
        "      Mit Hilfe dieser Datei wird die korrekte"_cp437,
        "      Funktion des Adapters in Bezug auf die I/O"_cp437,
        "      zwischen Board und Host-Rechner getestet."_cp437,
        "      Fehler dieser Art führen in der Regel nach"_cp437,
        "      einiger Zeit (<3 Stunden) zu Lese- oder"_cp437,
        "      Schreibfehlern."_cp437,
        "",
        "   B: GESCHWINDIGKEITS-TEST      TMPXXXXX"_cp437,
        "      Mit Hilfe dieser Datei wird die Geschwindig-"_cp437,
        "      keit des Adapters ermittelt. Dazu wird mit"_cp437,
        "      Low-Level-I/O eine Datei von 4096 Byte er-"_cp437,
        "      zeugt und 1000 mal gelesen. Um vergleichbare"_cp437,
        "      Ergebnisse zu erhalten, ist eine homogene"_cp437,
        "      Arbeitsumgebung erforderlich."_cp437,
        "",
        "   C: AMPEL-FILE                 AMPEL"_cp437,
        "      Um eine homogene Arbeitsumgebung zu schaffen,"_cp437,
        "      werden die anderen Adapter aufgefordert, eine"_cp437,
        "      Pause einzulegen, während einer von ihnen den"_cp437,
        "      Geschwindigkeits-Test durchführt. Dies ge-"_cp437,
        "      schieht über den gemeinsamen Zugriff aller"_cp437,
        "      Stationen auf das AMPEL-File. Steht die Ampel"_cp437,
        "      auf ROT, sollten sich alle Stationen aus dem"_cp437,
        "      Netzwerk zurückziehen."_cp437,
        "",
        "   D: STATUS-FILE                STATUS\\BOARDNR.END"_cp437,
        "      Damit die Aktivitäten später nachvollzogen"_cp437,
        "      werden können, werden die aktuellen Daten des"_cp437,
        "      Boards in einer einzeiligen Textdatei abge-"_cp437,
        "      legt. Diese befindet sich in einem eigenen"_cp437,
        "      Unterverzeichnis mit dem Namen STATUS."_cp437,
    });
}

// Text of topic 102: the usage lines first, then one block for each of the six parameters in the
// usage. A name and its ":=" take eleven columns including the blank, and the lines that continue
// an explanation are indented by the same eleven, so a longer name than SELFTEST would break the
// alignment. A new parameter needs both a place in the usage lines and a block below. Times are in
// minutes, which is why the example for two hours reads /t=120.
std::vector<std::string> ParameterLines() {
    return Padded({
        "",
        "Dem Programm KELDO können folgende Parameter über-"_cp437,
        "geben werden:"_cp437,
        "",
        "KELDO /e=[ENDUNG] /t=[P_ZEIT] /v=[VERIFY] /w=[WAIT]"_cp437,
        "      /z=[T_ZEIT] /s=[SELFTEST]"_cp437,
        "",
        "Die Parameter haben folgende Bedeutung:"_cp437,
        "",
        "ENDUNG  := Mit Hilfe dieses Parameters kann dem FILE"_cp437,
        "           status\\BOARDNR. eine Namenserweiterung"_cp437,
        "           gegeben werden. Diese darf aufgrund"_cp437,
        "           der DOS-Architektur nur drei Zeichen"_cp437,
        "           lang sein. Mit dem Aufruf"_cp437,
        "           KELDO /e=rep wird somit ein Status-File"_cp437,
        "           mit dem Namen status\\BOARDNR.rep angelegt."_cp437,
        "",
        "P_ZEIT  := Zeitpunkt des PERFOMANCE-Test."_cp437,
        "           Um das Netzwerk nicht zu sehr zu be-"_cp437,
        "           lasten, sollte ein PERFOMANCE-Test"_cp437,
        "           für jeden Adapter nur einmal durch-"_cp437,
        "           geführt werden. Dabei ist es sinn-"_cp437,
        "           voller, den Test während des Dauer-"_cp437,
        "           tests durchzuführen und nicht gleich"_cp437,
        "           zu dessen Beginn, da so die realen"_cp437,
        "           Bedingungen im Netzwerk besser nach-"_cp437,
        "           geahmt werden. Aus diesem Grund"_cp437,
        "           gibt dieser Parameter den Zeitpunkt"_cp437,
        "           des PERFOMANCE-Tests an. Die Angabe"_cp437,
        "           erfolgt in Minuten. Mit der folgen-"_cp437,
        "           den Einstellung startet ein PERFO-"_cp437,
        "           MANCE-Test nach zwei Stunden:"_cp437,
        "           KELDO /e=rep /t=120"_cp437,
        "",
        "VERIFY  := Verify während des PERFORMANCE-Test."_cp437,
        "           Die möglichen Optionen sind y (yes)"_cp437,
        "           und n (no). Um das Verify einzu-"_cp437,
        "           schalten, geben Sie zum Beispiel"_cp437,
        "           folgendes ein:"_cp437,
        "           KELDO /e=rep /t=60 /v=y"_cp437,
        "",
        "WAIT    := Einstellen der Warteprozedur, wenn eine"_cp437,
        "           der angeschlossenen Stationen einen"_cp437,
        "           PERFOMANCE-Test durchführt. Gültige"_cp437,
        "           Optionen sind y (WARTEN) und"_cp437,
        "           n (KEIN WARTEN). Um die optimale Per-"_cp437,
        "           formance der Adapter zu ermitteln,"_cp437,
        "           übergeben Sie folgende Parameter:"_cp437,
        "",
        "           KELDO /e=rep /t=60 /v=n /w=y"_cp437,
        "",
        "T_ZEIT  := Laufzeit des Programms."_cp437,
        "           Hier kann die Laufzeit des Programms"_cp437,
        "           in Minuten angegeben werden. Nach"_cp437,
        "           ihrem Ablauf wird die Kontrolle an"_cp437,
        "           das aufrufende Programm zurückgege-"_cp437,
        "           ben. Ohne Angabe einer Laufzeit endet"_cp437,
        "           das Programm nur durch eine Benutzer-"_cp437,
        "           eingabe. Beispiel: PERFOMANCE-Test"_cp437,
        "           nach 5, Programmende nach 10 Minuten:"_cp437,
        "",
        "           KELDO /e=rep /t=5 /v=n /w=y /z=10"_cp437,
        "",
        "SELFTEST:= Selbsttest des Netzwerkadapters beim"_cp437,
        "           Start, wo sein Treiber einen anbietet"_cp437,
        "           (nur den Online-Test, die Verbindung"_cp437,
        "           bleibt bestehen). Gültige Optionen"_cp437,
        "           sind y (yes) und n (no, die Vorgabe)."_cp437,
        "           Das Ergebnis steht in der Adapter-"_cp437,
        "           Datei adapter\\BOARDNR.END:"_cp437,
        "",
        "           KELDO /e=rep /s=y"_cp437,
    });
}

// Text of topic 103. There is no empty first entry, so the list starts on the first line of the
// topic. The blank before each key is part of the text and counts toward the width: " F1 : Hilfe"
// has 11 characters and gets 42 blanks. The keys named here are explained one by one in the topics
// that follow, so a key that changes has to be changed in both places.
std::vector<std::string> KeyLines() {
    return Padded({
        " F1 : Hilfe"_cp437,
        " F2 : Starten des PERFOMANCE-TEST"_cp437,
        " F3 : AUSGABE einer Laufzeit-Statistik über die Zeit"_cp437,
        " F4 : Anzeige des alten STATUS-FILES"_cp437,
        " F5 : Aufruf eines weiteren COMMAND.COM"_cp437,
        " F6 : Einstellen der Farben"_cp437,
        " ESC / F10: Verlassen des PROGRAMMS"_cp437,
    });
}

// Text of topic 104, the longer explanation of F2. It repeats the block size and the number of
// passes from section B of InfoLines: 1000 reads of 4096 bytes, 4000 KB in all.
std::vector<std::string> PerformanceLines() {
    return Padded({
        "",
        "F2 startet den PERFOMANCE TEST."_cp437,
        "",
        "Das Programm legt eine temporäre Datei an und"_cp437,
        "schreibt einmalig einen Block von 4KB (4096 Byte)"_cp437,
        "in diese Datei. Anschließend wird die Datei in"_cp437,
        "1000 Durchläufen mit einem normalen DOS-READ-Auf-"_cp437,
        "ruf gelesen. Der Test verhält sich somit wie ein"_cp437,
        "normales Programm; seine Ergebnisse sind daher mit"_cp437,
        "denen normaler DOS-Applikationen vergleichbar."_cp437,
    });
}

// Text of topic 105, on what F3 shows: the course of the speed over time, which
// ShowThroughputGraph draws. It warns the reader that a dip need not mean a defective card, as
// server load or opening the help can cause one too.
std::vector<std::string> KbstLines() {
    return Padded({
        "",
        "F3 startet den KBST TEST."_cp437,
        "",
        "Der KBST-Test gibt einen Überblick über die"_cp437,
        "Performance des Adapters im zeitlichen Ver-"_cp437,
        "lauf. Vor allem sollen dabei Einbrüche im"_cp437,
        "Zeitverhalten des Adapters sichtbar werden."_cp437,
        "Solche Einbrüche können ihre Ursache nicht nur"_cp437,
        "in Defekten der Adapterkarte haben, sondern"_cp437,
        "auch in einer hohen Belastung des Servers und"_cp437,
        "im Programm selbst (beim Aufruf der Hilfe-"_cp437,
        "Funktion und ähnlichem)."_cp437,
    });
}

// Text of topic 106, on F5. The reader learns here that EXIT leads back from the second command
// interpreter.
std::vector<std::string> OperatingSystemLines() {
    return Padded({
        "",
        "F5 startet einen weiteren Kommandointerpreter."_cp437,
        "",
        "Nach der Eingabe weiterer Befehle wird der Inter-"_cp437,
        "preter durch die Eingabe von EXIT wieder verlassen."_cp437,
        "Zur Installation des neuen Kommandointerpreters"_cp437,
        "werden ein Pfad zu COMMAND.COM sowie ausreichend"_cp437,
        "Arbeitsspeicher benötigt."_cp437,
    });
}

// Text of topic 107, on F6. The empty last entry is not lost: it becomes a line of 53 blanks and
// lengthens the topic by one line.
std::vector<std::string> ColourLines() {
    return Padded({
        "",
        "Mit der Taste F6 sollen in einem Menü FARBEN die"_cp437,
        "gewünschten Bildschirmfarben der einzelnen Fenster"_cp437,
        "eingestellt werden. Diese Funktion ist noch nicht"_cp437,
        "implementiert und wird mit der nächsten Revision"_cp437,
        "ergänzt."_cp437,
        "",
    });
}

// Text of topic 108, on F4. The old content it speaks of is the line ShowOldStatus displays, read
// at start-up, so it describes the previous run and not the current one.
std::vector<std::string> StatusFileLines() {
    return Padded({
        "Mit der Taste F4 wird der alte Inhalt des"_cp437,
        "Status-Files angezeigt. Damit lässt sich fest-"_cp437,
        "stellen, wann und wie ein im Netzwerk vorhandener"_cp437,
        "Adapter zum letzten Mal in dieser Umgebung ge-"_cp437,
        "laufen ist."_cp437,
    });
}

// Text of topic 109, on leaving with F10 or ESC, with a blank line above and below.
std::vector<std::string> LeavingLines() {
    return Padded({
        "",
        "Durch die Taste F10 bzw. ESC können sie das Programm"_cp437,
        "jederzeit verlassen."_cp437,
        "",
    });
}

}  // namespace

// The table is built at the first call and lives until the program ends; later calls return the
// same one. The ids must be unique and lie between kFirstTopicId and kLastTopicId in
// help_menu.cpp: a topic with id 110 would appear in the menu, yet choosing it would open nothing
// until that range is widened.
const std::vector<HelpTopic>& HelpTopics() {
    // Each row gives menu text, id, viewer title and lines, and the order of the rows is the order
    // in the menu. Menu text and title are views that own nothing, so they must refer to
    // characters that outlast the table; a title put together in a temporary string would be left
    // dangling. The lines are owned strings and carry no such condition.
    static const std::vector<HelpTopic> topics = {
        {" ▄ KELDO V2.2"_cp437, 101, "Info über KELDO V2.2"_cp437, InfoLines()},
        {" ▄ Parameter"_cp437, 102, "Parameter"_cp437, ParameterLines()},
        {" ▄ Tastenbelegung"_cp437, 103, "Tastenbelegung"_cp437, KeyLines()},
        {" ▄ Perfomance Test"_cp437, 104, "PERFOMANCE-TEST"_cp437, PerformanceLines()},
        {" ▄ KBST Test"_cp437, 105, "KBST-TEST"_cp437, KbstLines()},
        {" ▄ Betriebssystems"_cp437, 106, "Betriebssystem"_cp437, OperatingSystemLines()},
        {" ▄ Farbeinstellung"_cp437, 107, "Farbeinstellungen"_cp437, ColourLines()},
        {" ▄ Status File"_cp437, 108, "Anzeige Status-File"_cp437, StatusFileLines()},
        {" ▄ Programm verlassen"_cp437, 109, "Programm verlassen"_cp437, LeavingLines()},
    };
    // Handing out a reference spares copying all the texts at each call, and the constant vector
    // cannot be resized, so pointers to its topics stay valid.
    return topics;
}

// Searches the table from the front, so with a duplicate id the first topic would win. The result
// points into the table and must not be deleted by the caller.
const HelpTopic* FindHelpTopic(int id) {
    // The loop variable has to be a reference: with a copy, the address returned would be that of
    // a local that is already gone.
    for (const HelpTopic& topic : HelpTopics())
        if (topic.id == id) return &topic;
    // Reached for any id outside the table, such as 0 or 110; ShowHelpMenu tests for null before
    // it opens the viewer.
    return nullptr;
}
