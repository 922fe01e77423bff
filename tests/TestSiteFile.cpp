// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CompactRows.h"
#include "core/SiteFile.h"
#include "sitelist/SiteListStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>

/// The JSON, CSV and plain-text site lists: what each reader takes, what it refuses and with which line, and the
/// writer, whose output reads back to the same bytes.
class TestSiteFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void roundTrip_data();
    void roundTrip();
    void textCannotCarrySettings();
    void cap();
    void sitesOutliveTheirBytes();
    void settingsAsCheckSees_data();
    void settingsAsCheckSees();
};

namespace {

/// "name|address|setting=value …" per site, one per line.
QString describe(const SiteFile::Contents &contents)
{
    QStringList lines;
    for (const SiteFile::Record &r : contents.sites) {
        QString line = r.nameText() + QLatin1Char('|') + r.addressText();
        // The settings come in the order values() gives, not in the file's. The first CSV row has
        // tags before expect_status in its header, yet its expected text has expect_status first.
        for (const auto &[name, value] : r.settings.values())
            line += QLatin1Char('|') + name + QLatin1Char('=') + value;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// One "line: message" per problem, in the order the reader reported them, so a comparison covers
// the line numbers, the wording and the order at once.
QString problems(const SiteFile::Contents &contents)
{
    QStringList lines;
    for (const SiteFile::Problem &p : contents.problems)
        lines.append(QStringLiteral("%1: %2").arg(p.line).arg(p.message));
    return lines.join(QLatin1Char('\n'));
}

// Rows picked to strain the writers: separators and quotes in names and values, a backslash, a
// tab, letters outside ASCII, and two sites with the same name and address.
CompactRows sampleRows()
{
    CompactRows rows;
    auto add
        = [&rows](const QString &name, const QString &address, std::initializer_list<std::pair<QString, QString>> s) {
              // The name becomes column 0, the status column 1 and the address column 2, which is
              // why roundTrip() reads columns 0 and 2.
              rows.appendRow(name, QStringList { QStringLiteral("Failed"), address });
              SiteSettings settings;
              for (const auto &[key, value] : s)
                  settings.setValue(key, value);
              rows.setSiteSettings(rows.count() - 1, settings);
          };
    add(QStringLiteral("Router"), QStringLiteral("192.168.1.1"), {});
    add(QStringLiteral("Shop, \"main\""), QStringLiteral("https://shop.example/health?a=1,2"),
        { { SiteSettings::kInterval, QStringLiteral("5") }, { SiteSettings::kTags, QStringLiteral("web prod") },
            { SiteSettings::kExpectStatus, QStringLiteral("200-299,301") },
            { SiteSettings::kKeyword, QStringLiteral("Welcome \"back\"\\") },
            { SiteSettings::kKeywordAbsent, QStringLiteral("false") } });
    add(QString::fromUtf8("Bücher – Köln"), QString::fromUtf8("bücher.example"),
        { { SiteSettings::kNotes, QString::fromUtf8("ask Jörg, room 4\tdesk 2") } });
    // Repeats the first site's name and address with a setting added. Both must come back as sites
    // of their own, so nothing may merge or drop repeated entries.
    add(QStringLiteral("Router"), QStringLiteral("192.168.1.1"), { { SiteSettings::kEchoes, QStringLiteral("3") } });
    add(QStringLiteral("ssh"), QStringLiteral("tcp://[2001:db8::1]:22"),
        { { SiteSettings::kFailures, QStringLiteral("2") } });
    return rows;
}

} // namespace

// Each row holds the bytes of a file, the format the reader must recognise, the sites as
// describe() writes them and the problems as problems() does. The format travels as an int, and
// read() casts its result the same way.
void TestSiteFile::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("sites");
    QTest::addColumn<QString>("problems");
    const int json = int(SiteFile::Format::Json);
    const int csv = int(SiteFile::Format::Csv);
    const int text = int(SiteFile::Format::Text);

    // JSON
    QTest::newRow("json") << QByteArray("{\"version\": 1, \"sites\": [\n"
                                        " {\"name\": \"a\", \"address\": \"a.example\", \"interval\": 5,\n"
                                        "  \"tags\": [\"x\", \"y\"], \"keyword_absent\": true, \"notes\": null},\n"
                                        " {\"address\": \"b.example\", \"name\": \"b\\u00fc\\n\"}]}")
                          << json << "a|a.example|interval=5|keyword_absent=true|tags=x y"
                          << "4: the name holds a control character";
    QTest::newRow("json escaped keys") << QByteArray("{\"version\": 1, \"sites\": [{\"n\\u0061me\": \"a\\\"b\", "
                                                     "\"\\u0061ddress\": \"c.example\", \"t\\u0061gs\": \"x\"}]}")
                                       << json << "a\"b|c.example|tags=x"
                                       << "";
    // The version comes after the sites here: the order of the keys does not matter, and a list
    // without sites is a good file.
    QTest::newRow("json empty") << QByteArray("{\"sites\": [], \"version\": 1}") << json << ""
                                << "";
    // Columns count from 1. On the second line the quote that opens "address" is the sixteenth
    // character, the place where a comma or a brace was due.
    QTest::newRow("json syntax") << QByteArray(
        "{\"version\": 1, \"sites\": [\n  {\"name\": \"a\" \"address\": \"b\"}]}")
                                 << json << ""
                                 << "2: JSON syntax error: expected \",\" or \"}\" (column 16)";
    QTest::newRow("json unclosed string")
        << QByteArray("{\"version\": 1,\n\"sites\": [{\"name\": \"a\n\"}]}") << json << ""
        << "2: JSON syntax error: a string is not closed before the line ends (column 22)";
    // Strings are scanned sixteen bytes at a time: an escape, a control character and UTF-8 past the first sixteen.
    QTest::newRow("json long strings") << QByteArray(
        "{\"version\": 1, \"sites\": [{\"name\": \"abcdefghijklmnopq\\\"r K\xC3\xB6ln K\xC3\xB6ln\", "
        "\"address\": \"abcdefghijklmnopqrstuvwxyz.example\"}]}")
                                       << json
                                       << QString::fromUtf8(
                                              "abcdefghijklmnopq\"r Köln Köln|abcdefghijklmnopqrstuvwxyz.example")
                                       << "";
    // The opening quote of the name is at column 35 and its 17 letters fill columns 36 to 52,
    // which puts the raw tab at 53.
    QTest::newRow("json control character in a long string")
        << QByteArray("{\"version\": 1, \"sites\": [{\"name\": \"abcdefghijklmnopq\tr\", \"address\": \"a.example\"}]}")
        << json << ""
        << "1: JSON syntax error: a control character in a string (column 53)";
    QTest::newRow("json version 2") << QByteArray("{\"version\": 2, \"sites\": []}") << json << ""
                                    << "1: version 2 is not one this program reads (it reads version 1)";
    QTest::newRow("json unknown setting") << QByteArray(
        "{\"version\": 1, \"sites\": [\n{\"name\": \"a\", \"address\": \"a.example\",\n \"colour\": \"red\"},\n"
        "{\"name\": \"b\", \"address\": \"b c\"}, {\"name\": \"c\", \"address\": \"c.example\", "
        "\"interval\": \"0\"}]}") << json << ""
                                          << "3: unknown setting \"colour\"\n4: not a host name: it contains a space\n"
                                             "4: interval must be a whole number of minutes from 1 to 1440";
    // A word with a space inside is refused because the tags are kept as one text with spaces
    // between them, where "a b" would turn into two tags. Both faults of the site are reported,
    // not just the first.
    QTest::newRow("json wrong type")
        << QByteArray("{\"version\": 1, \"sites\": [{\"name\": \"a\", \"address\": "
                      "\"a.example\", \"echoes\": true, \"tags\": [\"a b\"]}]}")
        << json << ""
        << "1: echoes must be a whole number\n1: tags must be an array of words without spaces";
    // Whole numbers and arrays of words are read quickly when plain; every other value as before.
    QTest::newRow("json numbers and words")
        << QByteArray("{\"version\": 1, \"sites\": [\n"
                      "{\"name\": \"a\", \"address\": \"a.example\", \"interval\": 1.5},\n"
                      "{\"name\": \"b\", \"address\": \"b.example\", \"echoes\": 2e1},\n"
                      "{\"name\": \"c\", \"address\": \"c.example\", \"interval\": 5, \"interval\": 6},\n"
                      "{\"name\": \"d\", \"address\": \"d.example\", \"tags\": [\"x\",\n \"y\"], \"echoes\": 0},\n"
                      "{\"name\": \"e\", \"address\": \"e.example\", \"tags\": [\"x\", 5]},\n"
                      "{\"name\": \"f\", \"address\": \"f.example\", \"tags\": []},\n"
                      "{\"name\": \"g\", \"address\": \"g.example\", \"echoes\": 3, \"tags\": [\"p\", \"q\"]}]}")
        << json << "f|f.example\ng|g.example|echoes=3|tags=p q"
        << "2: interval must be a whole number of minutes from 1 to 1440\n3: echoes must be a whole number from 1 to "
           "10\n"
           "4: \"interval\" is given twice for one site\n6: echoes must be a whole number from 1 to 10\n"
           "7: tags must be an array of words without spaces";
    QTest::newRow("json missing address")
        << QByteArray("{\"version\": 1, \"sites\": [{\"name\": \"a\"}]}") << json << ""
        << "1: a site without \"address\"";
    // The empty list ends at column 27 and a space follows, so the stray "x" is at 29.
    QTest::newRow("json trailing text") << QByteArray("{\"version\": 1, \"sites\": []} x") << json << ""
                                        << "1: JSON syntax error: more text after the end (column 29)";

    // CSV
    QTest::newRow("csv") << QByteArray("Name,address,tags,expect_status\r\n"
                                       "a,a.example,, \r\n"
                                       "\"b, \"\"quoted\"\"\",http://b.example/,core  lab,\"200-299, 301\"\r\n")
                         << csv
                         << "a|a.example\nb, \"quoted\"|http://b.example/|expect_status=200-299,301|tags=core lab"
                         << "";
    QTest::newRow("csv bom lf quoted line break")
        << QByteArray("\xEF\xBB\xBFname,address,notes\n\"two\nlines\",c.example,\nok,ok.example,\"x\"\n") << csv
        << "ok|ok.example|notes=x"
        << "2: the name holds a control character";
    // Line breaks and doubled quotes inside one quoted field: the lines after it still count right.
    QTest::newRow("csv quotes across lines")
        << QByteArray("name,address,notes\n\"x \"\"1\"\"\",x.example,\"a\"\"\nb\"\"\nc\"\n"
                      "\"y\",y.example,\"p\"\"\"\"q\"\nbad,not a host,\n")
        << csv << "y|y.example|notes=p\"\"q"
        << "2: notes must not hold line breaks or control characters\n6: not a host name: it contains a space";
    // Plain lines are split sixteen bytes at a time: CR LF ends past the first sixteen, a blank line, and a CR before
    // a comma, which belongs to its field.
    QTest::newRow("csv crlf plain lines")
        << QByteArray("name,address\r\nfirst site,first.example\r\n\r\nsecond,second.example.net\r\n"
                      "carriage\r,return.example.net\r\nlast,last.example.net")
        << csv << "first site|first.example\nsecond|second.example.net\nlast|last.example.net"
        << "5: the name holds a control character";
    // One wrong header gives two problems: the column it has and should not, and the one it needs
    // and lacks.
    QTest::newRow("csv missing column") << QByteArray("name,host\na,b\n") << csv << ""
                                        << "1: unknown column \"host\"\n1: the header names no \"address\" column "
                                           "(it needs name and address)";
    QTest::newRow("csv unknown column") << QByteArray("name,address,colour\na,a.example,red\n") << csv << ""
                                        << "1: unknown column \"colour\"";
    // A line with the wrong number of fields costs only itself. The site on the line after it is
    // still read.
    QTest::newRow("csv field count") << QByteArray("name,address\na,a.example,extra\nb,b.example\n") << csv
                                     << "b|b.example"
                                     << "2: 3 fields where the header has 2";
    QTest::newRow("csv broken quote") << QByteArray("name,address\na,a.example\n\"b,b.example\nc,c.example\n") << csv
                                      << "a|a.example"
                                      << "3: a quote opened on line 3 is never closed";
    QTest::newRow("csv windows-1252")
        << QByteArray("name,address\nok,ok.example\nCaf\xE9,cafe.example\n") << csv << ""
        << "3: not UTF-8: the byte 0xe9 at column 4 (perhaps Windows-1252); save the file "
           "as UTF-8";
    // Columns count characters and not bytes. The "ö" takes two bytes, so the bad byte is the
    // seventh of its line but stands at column 6. Only the first of the two bad bytes is reported.
    QTest::newRow("csv windows-1252 after utf-8")
        << QByteArray("name,address\nK\xC3\xB6ln \xE9t\xE9,x.example\n") << csv << ""
        << "2: not UTF-8: the byte 0xe9 at column 6 (perhaps Windows-1252); save the file as UTF-8";
    // The bad byte lies in the last eight of the second 32 bytes.
    QTest::newRow("csv windows-1252 after a long ascii run")
        << QByteArray("name,address\nok,ok.example\nabcdefghijklmnopqrstuvwxyz,x.ex\xE9mple\n") << csv << ""
        << "3: not UTF-8: the byte 0xe9 at column 32 (perhaps Windows-1252); save the file as UTF-8";
    // 256 bytes, one more than a name may have.
    QTest::newRow("csv too long") << QByteArray("name,address\n" + QByteArray(256, 'n') + ",a.example\n") << csv << ""
                                  << "2: the name is longer than 255 bytes";

    // Plain text
    QTest::newRow("text") << QByteArray(
        "# my sites\r\nrouter.lan\r\n\r\n  # indented comment\nWeb\thttps://w.example/\n")
                          << text << "router.lan|router.lan\nWeb|https://w.example/"
                          << "";
    // Names longer than eight bytes, with a control character past the first eight; UTF-8 is not one.
    QTest::newRow("text control characters in long names")
        << QByteArray("abcdefg\x7fhij\tx.example\nabcdefghijklmno\x1f\ty.example\n"
                      "K\xC3\xB6ln K\xC3\xB6ln K\xC3\xB6ln\tz.example\nabcdefghij\x01k\tw.example\n")
        << text << QString::fromUtf8("Köln Köln Köln|z.example")
        << "1: the name holds a control character\n2: the name holds a control character\n"
           "4: the name holds a control character";
    // A line with only an address gives a site named after it, as with ok.example. The second line
    // holds both spaces and "!", and the space is reported because it comes first.
    QTest::newRow("text bad") << QByteArray("ok.example\nnot a host!!\na\tb\tc\n") << text << "ok.example|ok.example"
                              << "2: not a host name: it contains a space\n3: more than one tab: a line holds an "
                                 "address, or a name, a tab and an address";
}

// Reads the bytes of one row and compares the format, the problems and the sites, in that order.
void TestSiteFile::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QFETCH(QString, sites);
    QFETCH(QString, problems);
    // The reader is given nothing but the bytes, so it has to work out the format from them.
    const SiteFile::Contents contents = SiteFile::read(bytes);
    QCOMPARE(int(contents.format), format);
    // The fetched variable named problems hides the function of the same name, so the function is
    // called through the global scope.
    QCOMPARE(::problems(contents), problems);
    // A row that expects problems and names no sites leaves the sites unchecked. To judge which
    // sites survive a problem, a row has to list them.
    if (problems.isEmpty() || !sites.isEmpty())
        QCOMPARE(describe(contents), sites);
}

// Plain text is not among the rows because it cannot carry the settings the sample sites have.
// textCannotCarrySettings() covers it.
void TestSiteFile::roundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("json") << int(SiteFile::Format::Json);
    QTest::newRow("csv") << int(SiteFile::Format::Csv);
}

// Writes the sample sites, reads them back and writes them again. Comparing the bytes as well as
// the sites makes the order of the settings, the quoting and the escapes part of what is fixed.
void TestSiteFile::roundTrip()
{
    QFETCH(int, format);
    const CompactRows rows = sampleRows();
    const QByteArray first = SiteFile::write(rows, SiteFile::Format(format));
    const SiteFile::Contents read = SiteFile::read(first);
    // On failure the message shows the problems and then the whole file that was written, so the
    // line numbers can be looked up.
    QVERIFY2(read.ok(), qPrintable(problems(read) + QLatin1Char('\n') + QString::fromUtf8(first)));
    QCOMPARE(int(read.format), format);
    QCOMPARE(read.sites.size(), size_t(rows.count()));
    // The writer takes rows and the reader gives contents, so rowsOf() closes the circle for the
    // second writing.
    const CompactRows again = SiteListStore::rowsOf(read);
    for (int row = 0; row < rows.count(); ++row) {
        QCOMPARE(again.text(row, 0), rows.text(row, 0));
        // Column 1 is skipped: it holds the status, "Failed" in the sample rows, and is not among
        // the things compared after a reading.
        QCOMPARE(again.text(row, 2), rows.text(row, 2));
        QCOMPARE(again.settings(row), rows.settings(row));
    }
    QCOMPARE(SiteFile::write(again, SiteFile::Format(format)), first);

    // Through the other format and back: the same bytes again.
    const SiteFile::Format other
        = format == int(SiteFile::Format::Json) ? SiteFile::Format::Csv : SiteFile::Format::Json;
    // The sites pass through the second format as well. Whatever one format could not express
    // would show as different bytes when the first is written again.
    const SiteFile::Contents viaOther = SiteFile::read(SiteFile::write(again, other));
    QVERIFY(viaOther.ok());
    QCOMPARE(SiteFile::write(SiteListStore::rowsOf(viaOther), SiteFile::Format(format)), first);

    // An empty list too.
    const QByteArray empty = SiteFile::write(CompactRows(), SiteFile::Format(format));
    const SiteFile::Contents none = SiteFile::read(empty);
    QVERIFY2(none.ok(), qPrintable(problems(none)));
    QCOMPARE(none.sites.size(), size_t(0));
}

// Plain text holds only names and addresses. The first half writes rows that fit and reads them
// back, and the second adds two that do not.
void TestSiteFile::textCannotCarrySettings()
{
    CompactRows rows;
    // The name equals the address, so the writer puts the address alone on the line. The next
    // row's name differs, so it gets a name, a tab and an address.
    rows.appendRow(QStringLiteral("router.lan"), QStringList { QString(), QStringLiteral("router.lan") });
    rows.appendRow(QStringLiteral("Web"), QStringList { QString(), QStringLiteral("https://w.example/") });
    QList<SiteFile::Problem> problems;
    const QByteArray text = SiteFile::write(rows, SiteFile::Format::Text, &problems);
    QCOMPARE(text, QByteArray("router.lan\nWeb\thttps://w.example/\n"));
    QVERIFY(problems.isEmpty());
    // Reading a lone address gives it back as the name too, so the second writing again shortens
    // the line to one field.
    QCOMPARE(SiteFile::write(SiteListStore::rowsOf(SiteFile::read(text)), SiteFile::Format::Text), text);

    SiteSettings settings;
    settings.setValue(SiteSettings::kInterval, QStringLiteral("5"));
    rows.setSiteSettings(1, settings);
    // A line that begins with "#" is a comment to the reader, so a site of this name would be lost
    // on reading. The writer has to refuse it.
    rows.appendRow(QStringLiteral("# not a comment"), QStringList { QString(), QStringLiteral("c.example") });
    // One site that cannot be written leaves the whole output empty, so a caller never gets a file
    // with some of the sites left out. The list of problems has an entry for each such site.
    QVERIFY(SiteFile::write(rows, SiteFile::Format::Text, &problems).isEmpty());
    QCOMPARE(problems.size(), 2);
    QCOMPARE(problems.at(0).line, 2);
    QVERIFY(problems.at(0).message.contains(QLatin1String("plain text carries no settings")));
    QCOMPARE(problems.at(1).line, 3);
}

void TestSiteFile::cap()
{
    QByteArray text;
    // The loop includes kMaxSites itself, so the text holds one site more than a list may.
    for (int i = 0; i <= SiteFile::kMaxSites; ++i)
        text += "h" + QByteArray::number(i) + ".example\n";
    const SiteFile::Contents contents = SiteFile::read(text);
    QCOMPARE(problems(contents), QStringLiteral("100001: more than 100000 sites, the most a list holds"));
    QCOMPARE(contents.sites.size(), size_t(SiteFile::kMaxSites));
}

void TestSiteFile::sitesOutliveTheirBytes()
{
    // The sites keep the texts they were read from, the few a file escapes among them: the bytes changed or gone
    // after the reading leave them as they were, and so does the end of the contents they were copied from.
    const std::pair<const char *, const char *> files[] = {
        { "name,address\nalpha,a.example\n\"b\"\"eta\",b.example\n", "b\"eta" },
        { "{\"version\": 1, \"sites\": [{\"name\": \"alpha\", \"address\": \"a.example\"},\n"
          "{\"name\": \"b\\\"eta\", \"address\": \"b.ex\\u0061mple\"}]}",
            "b\"eta" },
        { "alpha\ta.example\nb.example\n", "b.example" },
    };
    // Each file holds the same first site and a second one whose name the format escapes or, in
    // plain text, takes from the address.
    for (const auto &[file, secondName] : files) {
        QByteArray bytes(file);
        SiteFile::Contents fromView = SiteFile::read(QByteArrayView(bytes));
        QByteArray shared(file);
        // The same text is read once through a view, which owns nothing, and once from a
        // QByteArray, whose buffer may be shared. The two need not keep the texts alive in the
        // same way, so both are checked.
        SiteFile::Contents fromBytes = SiteFile::read(shared);
        // Overwriting the bytes shows up a site that still points into them. If the contents share
        // the QByteArray's buffer, fill() detaches first and their copy keeps the old text.
        bytes.fill('x');
        shared.fill('x');
        for (SiteFile::Contents *contents : { &fromView, &fromBytes }) {
            QVERIFY2(contents->ok(), file);
            QCOMPARE(contents->sites.size(), size_t(2));
            // One site and the whole contents are copied before the original is replaced by empty
            // contents, so the copies have to hold on to the texts themselves.
            const SiteFile::Record first = contents->sites.front();
            const SiteFile::Contents copy = *contents;
            *contents = SiteFile::Contents();
            QCOMPARE(first.name, QByteArray("alpha"));
            QCOMPARE(first.address, QByteArray("a.example"));
            QCOMPARE(copy.sites.name(0), QByteArrayView("alpha"));
            // In the first two files this name was escaped, so its text does not stand in the file
            // as it is read here and needs a place of its own.
            QCOMPARE(copy.sites.name(1), QByteArrayView(secondName));
            QCOMPARE(copy.sites.address(1), QByteArrayView("b.example"));
            QCOMPARE(copy.sites.back().name, QByteArray(secondName));
        }
    }
}

// Each row names a setting and a value as it would stand between the quotes of a JSON string, so
// "a\\tb" in this source is a backslash and a "t" there, and a tab once it is decoded.
void TestSiteFile::settingsAsCheckSees_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("value");
    // Values a reader may take from its bytes and values that need the whole check, side by side.
    const std::pair<const QString &, const char *> cases[] = {
        { SiteSettings::kInterval, "5" },
        { SiteSettings::kInterval, "1440" },
        { SiteSettings::kInterval, "1441" },
        { SiteSettings::kInterval, "0" },
        { SiteSettings::kInterval, "05" },
        { SiteSettings::kInterval, "999999999" },
        { SiteSettings::kInterval, "1234567890" },
        { SiteSettings::kInterval, "12a" },
        { SiteSettings::kInterval, "7 " },
        { SiteSettings::kEchoes, "10" },
        { SiteSettings::kEchoes, "11" },
        { SiteSettings::kSlowAboveMs, "0" },
        { SiteSettings::kTags, "rack1 core" },
        { SiteSettings::kTags, "rack1  core" },
        { SiteSettings::kTags, "rack1 " },
        { SiteSettings::kTags, "a\\tb" },
        { SiteSettings::kTags, "~!$%&*+=" },
        { SiteSettings::kTags, "caf\u00e9 bar" },
        { SiteSettings::kKeywordAbsent, "yes" },
        { SiteSettings::kNotes, "5" },
    };
    // The row's name is put together from the setting and the value, so a failure shows which pair
    // it was.
    for (const auto &[setting, value] : cases)
        QTest::addRow("%s=%s", qPrintable(setting), value) << setting << QByteArray(value);
    // This value is built rather than listed, since the table above holds only literals.
    QTest::addRow("tags of 256 bytes") << SiteSettings::kTags << QByteArray(256, 'w');
}

void TestSiteFile::settingsAsCheckSees()
{
    // Every reader gives the normal form check() gives, or its problem, whichever way it takes the value.
    QFETCH(QString, setting);
    QFETCH(QByteArray, value);
    // The table's JSON escapes, as the text they stand for.
    const QByteArray text = QJsonDocument::fromJson("[\"" + value + "\"]").array().at(0).toString().toUtf8();
    QString normal;
    // check() gives the yardstick: either a problem or, through the pointer, the normal form. The
    // readers must agree with it in both cases.
    const QString problem = SiteSettings::check(setting, QString::fromUtf8(text), &normal);
    const QByteArray key = setting.toUtf8();
    QList<QByteArray> files = {
        "name,address," + key + "\na,a.example,\"" + text + "\"\n",
        "{\"version\": 1, \"sites\": [\n{\"name\": \"a\", \"address\": \"a.example\", \"" + key + "\": \"" + value
            + "\"}]}",
    };
    // An integer is also tried as a bare JSON number. JSON allows no leading zero, so "05" is left
    // out while "0" alone stays, and "7 " and "12a" fail the test for digits. The check for an
    // empty value comes first because all_of() is true for no bytes and value[0] needs one.
    if (SiteSettings::definition(setting)->kind == SiteSettings::Kind::Integer && !value.isEmpty()
        && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })
        && (value.size() == 1 || value[0] != '0'))
        files.append("{\"version\": 1, \"sites\": [\n{\"name\": \"a\", \"address\": \"a.example\", \"" + key
            + "\": " + value + "}]}");
    for (const QByteArray &file : files) {
        const SiteFile::Contents contents = SiteFile::read(file);
        // The message must be that of check() word for word, with only the line put before it. A
        // good value must give no problem at all.
        QCOMPARE(::problems(contents), problem.isEmpty() ? QString() : QStringLiteral("2: ") + problem);
        if (problem.isEmpty()) {
            QCOMPARE(contents.sites.size(), size_t(1));
            // The stored value is the normal form and may differ from the bytes in the file: in
            // the CSV row of read_data(), "core  lab" with two spaces is kept as "core lab".
            QCOMPARE(contents.sites.settings(0).value(setting), normal);
        }
    }
}

// Reading and writing lists needs no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestSiteFile)
#include "TestSiteFile.moc"
