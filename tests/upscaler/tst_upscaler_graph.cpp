// What running a network needs to know before oneDNN is asked anything: the
// graph analysis (readers, PReLUs applied by their convolution, planar
// readers, the int8 chain), the buffers a window's values share, the
// receptive radius when convolutions run in tiles, and which precision and
// convolutions each kind of processor gets.

#include "testpictures.h"

#include "upscaler/bufferslots.h"
#include "upscaler/computechoice.h"
#include "upscaler/graphanalysis.h"
#include "upscaler/ncnnmodelreader.h"
#include "upscaler/upscalererror.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace fl;

namespace {

// Builds a bare layer whose type string is simply its name; the blob names in bottoms and tops are
// what join one layer to the next in smallGraph.
ModelLayer layer(ModelLayer::Kind kind, const std::string &name, std::vector<std::string> bottoms,
                 std::vector<std::string> tops)
{
    ModelLayer l;
    l.kind = kind;
    l.name = name;
    l.type = name;
    l.bottoms = std::move(bottoms);
    l.tops = std::move(tops);
    return l;
}

ModelLayer conv(const std::string &name, const std::string &bottom, const std::string &top, int in,
                int out)
{
    ModelLayer l = layer(ModelLayer::Kind::Convolution, name, {bottom}, {top});
    l.inChannels = in;
    l.outChannels = out;
    l.kernel = 3;
    l.pad = 1;
    // Every weight is 0.1 and every bias 0, with a 3×3 kernel and pad 1; conv("c1", …, 3, 8) holds
    // 3 × 8 × 9 = 216 weights and 8 biases.
    l.weights.assign(std::size_t(in) * std::size_t(out) * 9, 0.1f);
    l.bias.assign(std::size_t(out), 0.f);
    return l;
}

ModelLayer prelu(const std::string &name, const std::string &bottom, const std::string &top)
{
    ModelLayer l = layer(ModelLayer::Kind::PRelu, name, {bottom}, {top});
    // One slope of 0.25 is the only parameter these PReLUs carry.
    l.slopes = {0.25f};
    return l;
}

// Small graphs, each with one way a PReLU can sit.
ModelGraph smallGraph(const QString &shape)
{
    using K = ModelLayer::Kind;
    // Every shape starts from the input layer's "picture" blob; a shape name not matched below
    // leaves a graph with that input layer alone.
    std::vector<ModelLayer> layers{layer(K::Input, "in", {}, {"picture"})};
    if (shape == QLatin1String("chain")) {
        // Convolution, PReLU, convolution: the PReLU's output has a single reader, which is a
        // convolution.
        layers.push_back(conv("c1", "picture", "a", 3, 8));
        layers.push_back(prelu("p1", "a", "b"));
        layers.push_back(conv("c2", "b", "output", 8, 3));
    } else if (shape == QLatin1String("convolution read twice")) {
        layers.push_back(conv("c1", "picture", "a", 3, 3));
        // The split hands c1's value both to the PReLU and, untouched, to the addition.
        layers.push_back(layer(K::Split, "s", {"a"}, {"a1", "a2"}));
        layers.push_back(prelu("p1", "a1", "b"));
        layers.push_back(conv("c2", "b", "c", 3, 3));
        layers.push_back(layer(K::Add, "sum", {"c", "a2"}, {"output"}));
    } else if (shape == QLatin1String("PReLU on the picture")) {
        // The PReLU reads the input directly, so no convolution comes before it.
        layers.push_back(prelu("p1", "picture", "b"));
        layers.push_back(conv("c1", "b", "output", 3, 3));
    } else if (shape == QLatin1String("PReLU makes the output")) {
        // The PReLU's result is the network's "output" blob itself.
        layers.push_back(conv("c1", "picture", "a", 3, 3));
        layers.push_back(prelu("p1", "a", "output"));
    } else if (shape == QLatin1String("split after the PReLU")) {
        layers.push_back(conv("c1", "picture", "a", 3, 8));
        layers.push_back(prelu("p1", "a", "b"));
        // The PReLU's result reaches two convolutions through a split.
        layers.push_back(layer(K::Split, "s", {"b"}, {"b1", "b2"}));
        layers.push_back(conv("c2", "b1", "c", 8, 3));
        layers.push_back(conv("c3", "b2", "d", 8, 3));
        layers.push_back(layer(K::Add, "sum", {"c", "d"}, {"output"}));
    }
    // The shape becomes the graph's name, which placesEachPrelu expects to find in any int8 error
    // message.
    return ModelGraph(std::move(layers), shape.toStdString());
}

const ModelLayer &named(const ModelGraph &graph, const std::string &name)
{
    // A linear search by name; a misspelt name throws logic_error, which ends the test instead of
    // comparing against a wrong layer.
    for (const ModelLayer &l : graph.layers())
        if (l.name == name)
            return l;
    throw std::logic_error("no layer " + name);
}

std::string modelFile(const char *extension)
{
    // For example, modelFile("param") gives the models folder plus
    // "/realesr-animevideov3-x2.param".
    return (fl::testing::modelsDir() +
            QStringLiteral("/realesr-animevideov3-x2.%1").arg(QLatin1String(extension)))
        .toStdString();
}

ProcessorFeatures processor(const QString &name)
{
    // Turns a descriptive name into features. When the name starts with neither "AVX-512" nor
    // "AVX2", as "no AVX2" does, units keep their default.
    ProcessorFeatures f;
    f.name = name.toStdString();
    if (name.startsWith(QLatin1String("AVX-512")))
        f.units = VectorUnits::Avx512;
    else if (name.startsWith(QLatin1String("AVX2")))
        f.units = VectorUnits::Avx2;
    // A name containing BF16 also claims 8-bit dot products, so "AVX-512 with BF16" counts for
    // int8 as well; "AVX2 with AVX-VNNI" is AVX2 with dot products.
    f.int8DotProducts =
        name.contains(QLatin1String("VNNI")) || name.contains(QLatin1String("BF16"));
    f.nativeBf16 = name.contains(QLatin1String("BF16"));
    return f;
}

} // namespace

class UpscalerGraphTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Every test in the class reads this model, so all of them are skipped when its param file
        // is absent.
        if (!QFile::exists(QString::fromStdString(modelFile("param"))))
            QSKIP("no models in the tools folder: run scripts/setup");
    }

    // realesr-animevideov3: 18 convolutions, a PReLU after each but the
    // last, whose output the pixel shuffle reads planar.
    void analysesTheModel()
    {
        const ModelGraph graph = readNcnnModel(modelFile("param"), modelFile("bin"));
        const GraphAnalysis analysis(graph);
        std::vector<const ModelLayer *> convolutions;
        for (const ModelLayer &l : graph.layers())
            if (l.kind == ModelLayer::Kind::Convolution) {
                // Convolutions are numbered 0, 1, 2… in layer order; every other layer answers -1.
                QCOMPARE(analysis.convolutionIndex(l), int(convolutions.size()));
                convolutions.push_back(&l);
            } else {
                QCOMPARE(analysis.convolutionIndex(l), -1);
            }
        QCOMPARE(int(convolutions.size()), 18);
        for (std::size_t i = 0; i < convolutions.size(); ++i) {
            const ModelLayer &c = *convolutions[i];
            // Each convolution except the last must find its PReLU; only the last one's result is
            // read planar, and only its output goes to something other than convolutions.
            const ModelLayer *p = analysis.fusablePrelu(c);
            const bool last = i + 1 == convolutions.size();
            QCOMPARE(p == nullptr, last);
            QCOMPARE(analysis.readOnlyPlanar(analysis.resultBlob(c)), last);
            QCOMPARE(analysis.feedsOnlyConvolutions(c.tops.front()), !last);
            if (p) {
                QVERIFY(analysis.isFusedPrelu(*p));
                // Once fused, the convolution's result is published under the PReLU's output blob.
                QCOMPARE(analysis.resultBlob(c), p->tops.front());
                // The int8 link joins convolution i, which makes the value, to convolution i + 1,
                // which reads it.
                const GraphAnalysis::Int8Link link = analysis.int8Link(*p);
                QCOMPARE(link.maker, int(i));
                QCOMPARE(link.reader, int(i) + 1);
            }
        }
        // Throws UpscalerError when the chain cannot run in int8; for this model it must pass.
        analysis.checkInt8Chain();
        // The network's output lives to the end.
        QCOMPARE(analysis.reads(graph.outputBlob()), 1);
    }

    void placesEachPrelu_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("fused");
        QTest::addColumn<bool>("onlyConvolutionsAfter"); // of the first layer's output
        QTest::addColumn<QString>("int8Problem");
        // In the chain, "a" counts as feeding only convolutions even though p1 reads it, because
        // the answer looks past the fused PReLU to c2.
        QTest::newRow("chain") << QStringLiteral("chain") << true << true << QString();
        // The addition needs the value before the PReLU.
        QTest::newRow("convolution read twice")
            << QStringLiteral("convolution read twice") << false << false << QStringLiteral("p1");
        // The second layer here is the PReLU, not a convolution, so nothing is fused; its output
        // does feed only c1.
        QTest::newRow("PReLU on the picture")
            << QStringLiteral("PReLU on the picture") << false << true << QStringLiteral("p1");
        // Fused, but the value ends as the output rather than reaching a convolution, and the int8
        // chain rejects p1.
        QTest::newRow("PReLU makes the output")
            << QStringLiteral("PReLU makes the output") << true << false << QStringLiteral("p1");
        // Fused, and the answer follows the split to c2 and c3, yet the int8 chain still rejects
        // p1.
        QTest::newRow("split after the PReLU")
            << QStringLiteral("split after the PReLU") << true << true << QStringLiteral("p1");
    }

    void placesEachPrelu()
    {
        QFETCH(QString, shape);
        QFETCH(bool, fused);
        QFETCH(bool, onlyConvolutionsAfter);
        QFETCH(QString, int8Problem);
        const ModelGraph graph = smallGraph(shape);
        const GraphAnalysis analysis(graph);
        // Index 1 is the layer right after the input. fusablePrelu is asked only when that layer
        // is a convolution; otherwise found stays null.
        const ModelLayer &first = graph.layers()[1];
        const ModelLayer &p1 = named(graph, "p1");
        const ModelLayer *found =
            first.kind == ModelLayer::Kind::Convolution ? analysis.fusablePrelu(first) : nullptr;
        QCOMPARE(found == &p1, fused);
        QCOMPARE(analysis.isFusedPrelu(p1), fused);
        QCOMPARE(analysis.feedsOnlyConvolutions(first.tops.front()), onlyConvolutionsAfter);
        // Either the row expects no problem and the check passes, or it throws an error that must
        // name the layer in single quotes, such as 'p1', together with the graph's name.
        try {
            analysis.checkInt8Chain();
            QVERIFY2(int8Problem.isEmpty(), "the int8 chain was accepted");
        } catch (const UpscalerError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(!int8Problem.isEmpty(), qPrintable(message));
            QVERIFY2(message.contains(QLatin1Char('\'') + int8Problem + QLatin1Char('\'')) &&
                         message.contains(shape),
                     qPrintable(message));
        }
    }

    // Convolutions computed in tiles reach four pixels to each side; only
    // those that suit Winograd (channels in multiples of eight) do.
    void radiusGrowsWithTiledConvolutions()
    {
        const ModelGraph graph = readNcnnModel(modelFile("param"), modelFile("bin"));
        // For a 3×3 kernel this gives (3 − 1) / 2 = 1, the same radius the default computation
        // reaches.
        const auto kernel = [](const ModelLayer &l) { return (l.kernel - 1) / 2; };
        QCOMPARE(graph.receptiveRadius(kernel), graph.receptiveRadius());
        const auto tiled = [](const ModelLayer &l) { return l.inChannels % 8 == 0 ? 4 : 1; };
        // 17 of the 18 convolutions have input channels in multiples of eight; each adds 4 − 1 = 3
        // to the radius, 51 in all.
        QCOMPARE(graph.receptiveRadius(tiled), graph.receptiveRadius() + 17 * 3);
    }

    void buffersTakeTurns()
    {
        // Along a chain each value is read once by the next: two buffers.
        BufferSlots chain;
        std::vector<int> taken;
        int previous = -1;
        for (int i = 0; i < 5; ++i) {
            // The new value is added before the previous one's read, so it cannot take the
            // previous slot: value 0 takes 0, value 1 takes 1, then reading 0 frees slot 0 for
            // value 2, giving 0, 1, 0, 1, 0.
            const int value = chain.add(100);
            chain.expectReads(value, 1);
            if (previous >= 0)
                chain.read(previous);
            taken.push_back(chain.slotOf(value));
            previous = value;
        }
        QCOMPARE(taken, (std::vector<int>{0, 1, 0, 1, 0}));
        QCOMPARE(chain.sizes(), (std::vector<std::size_t>{100, 100}));

        BufferSlots shared;
        const int small = shared.add(100);
        const int large = shared.add(300);
        shared.expectReads(small, 1);
        shared.expectReads(large, 2);
        // In place: the same buffer, free only when both are done.
        const int inPlace = shared.addInPlaceOf(small);
        shared.expectReads(inPlace, 1);
        shared.read(small);
        QCOMPARE(shared.slotOf(inPlace), shared.slotOf(small));
        // Slot 0 is held by inPlace and slot 1 by large, so the 10-byte value opens a third
        // buffer.
        QCOMPARE(shared.slotOf(shared.add(10)), 2); // buffers 0 and 1 are busy
        // This frees slot 0, but large was expected twice and keeps slot 1 with one read left.
        shared.read(inPlace);
        shared.read(large);
        QCOMPARE(shared.readsToCome(large), 1);
        // The smallest free buffer that fits: 100 for 50.
        const int fits = shared.add(50);
        // The free buffers are slot 0 (100) and slot 2 (10); only 100 holds 50, so slot 0 is
        // chosen.
        QCOMPARE(shared.slotOf(fits), 0);
        // Made but never read: free at once.
        shared.dropIfUnread(fits);
        // Large's second read frees slot 1, so slots 0 (100), 1 (300) and 2 (10) are all free.
        shared.read(large);
        // None fits 500: the largest free one grows, no new buffer.
        const int grown = shared.add(500);
        // Nothing free holds 500, so slot 1, the largest free one at 300, grows to 500 while the
        // buffer count stays at three.
        QCOMPARE(shared.slotOf(grown), 1);
        QCOMPARE(shared.sizes(), (std::vector<std::size_t>{100, 500, 10}));
    }

    void choosesWhatTheProcessorRuns_data()
    {
        using P = UpscalerOptions::Precision;
        using C = UpscalerOptions::Convolutions;
        QTest::addColumn<QString>("processor");
        QTest::addColumn<int>("precision");
        QTest::addColumn<int>("convolutions");
        QTest::addColumn<bool>("calibration");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("expected"); // "precision convolutions", or the error's words
        QTest::addColumn<QString>("note");     // words of the note; empty: no note
        const QString avx2 = QStringLiteral("AVX2");
        const QString avx2Vnni = QStringLiteral("AVX2 with AVX-VNNI");
        const QString avx512 = QStringLiteral("AVX-512");
        const QString avx512Vnni = QStringLiteral("AVX-512 with VNNI");
        const QString avx512Bf16 = QStringLiteral("AVX-512 with BF16");
        const QString old = QStringLiteral("no AVX2");
        const QString noVnni = QStringLiteral("no 8-bit dot products");
        const auto row = [](const char *name, const QString &cpu, P p, C c, bool calibration,
                            const char *expected, const QString &note) {
            // A row fails when its expected text is not of the form "precision convolutions":
            // "int8 direct" is a result, while "VNNI" is words the error must contain.
            const bool fails = !QString::fromLatin1(expected).contains(
                QRegularExpression(QStringLiteral("^(f32|bf16|int8) (direct|winograd)$")));
            QTest::newRow(name) << cpu << int(p) << int(c) << calibration << fails
                                << QString::fromLatin1(expected) << note;
        };
        row("automatic, AVX2", avx2, P::Automatic, C::Automatic, true, "f32 winograd", noVnni);
        row("automatic, AVX-512", avx512, P::Automatic, C::Automatic, true, "f32 winograd", noVnni);
        // The shipped calibration is outside automatic's gate.
        row("automatic, AVX-512 BF16", avx512Bf16, P::Automatic, C::Automatic, true, "bf16 direct",
            QStringLiteral("its calibration measured"));
        // Without AVX2 the automatic choice falls back to direct convolutions.
        row("automatic, no AVX2", old, P::Automatic, C::Automatic, true, "f32 direct", noVnni);
        row("exact, AVX-512 BF16", avx512Bf16, P::F32, C::Automatic, true, "f32 winograd", {});
        row("exact, direct asked for", avx2, P::F32, C::Direct, true, "f32 direct", {});
        row("bf16, AVX-512 BF16", avx512Bf16, P::Bf16, C::Automatic, true, "bf16 direct", {});
        // Requesting bf16 where the processor lacks it is an error, not a fallback.
        row("bf16, AVX2", avx2, P::Bf16, C::Automatic, true, "AVX-512 BF16", {});
        row("bf16, AVX-512 without BF16", avx512Vnni, P::Bf16, C::Automatic, true, "AVX-512 BF16",
            {});
        // AVX2 without 8-bit dot products cannot run int8, so the error mentions VNNI.
        row("int8, AVX2", avx2, P::Int8, C::Automatic, true, "VNNI", {});
        row("int8, AVX-VNNI", avx2Vnni, P::Int8, C::Automatic, true, "int8 direct", {});
        // A missing calibration turns an int8 request into f32 Winograd with a note instead of an
        // error.
        row("int8 without its calibration", avx512Vnni, P::Int8, C::Automatic, false,
            "f32 winograd", QStringLiteral("no int8 calibration"));
        row("faster, AVX2", avx2, P::Faster, C::Automatic, true, "f32 winograd", noVnni);
        row("faster, AVX-512 VNNI", avx512Vnni, P::Faster, C::Automatic, true, "int8 direct", {});
        row("faster without its calibration", avx512Vnni, P::Faster, C::Automatic, false,
            "f32 winograd", QStringLiteral("no int8 calibration"));
        // Winograd requested without AVX2 is an error naming AVX2.
        row("winograd, no AVX2", old, P::Automatic, C::Winograd, true, "AVX2", {});
        // Winograd combined with bf16 is refused whatever the processor has.
        row("winograd with bf16", avx512Bf16, P::Bf16, C::Winograd, true, "in f32", {});
        // Winograd asked for with automatic precision means f32.
        row("winograd, automatic, AVX-512 BF16", avx512Bf16, P::Automatic, C::Winograd, true,
            "f32 winograd", {});
        row("winograd, faster, AVX-512 VNNI", avx512Vnni, P::Faster, C::Winograd, true,
            "f32 winograd", {});
    }

    void choosesWhatTheProcessorRuns()
    {
        QFETCH(QString, processor);
        QFETCH(int, precision);
        QFETCH(int, convolutions);
        QFETCH(bool, calibration);
        QFETCH(bool, fails);
        QFETCH(QString, expected);
        QFETCH(QString, note);
        const ModelGraph graph = readNcnnModel(modelFile("param"), modelFile("bin"));
        UpscalerOptions options;
        options.precision = UpscalerOptions::Precision(precision);
        options.convolutions = UpscalerOptions::Convolutions(convolutions);
        // Rows without calibration leave int8Calibration at its default.
        if (calibration)
            options.int8Calibration =
                (fl::testing::toolsDir() + QStringLiteral("/realesr-animevideov3.int8"))
                    .toStdString();
        try {
            const ComputeChoice choice =
                ComputeChoice::make(graph, options, ::processor(processor));
            QVERIFY2(!fails, "accepted");
            const QString made =
                QStringLiteral("%1 %2").arg(QLatin1String(precisionName(choice.precision)),
                                            QLatin1String(convolutionsName(choice.convolutions)));
            QCOMPARE(made, expected);
            // A calibration is attached exactly when int8 was chosen.
            QCOMPARE(choice.calibration != nullptr,
                     choice.precision == DnnlNetwork::Precision::Int8);
            const QString said = QString::fromStdString(choice.note);
            QVERIFY2(note.isEmpty() ? said.isEmpty() : said.contains(note), qPrintable(said));
            // Asked for int8 and not given it: flagged, for the progress line.
            const bool askedInt8 =
                options.precision == UpscalerOptions::Precision::Int8 ||
                (options.precision == UpscalerOptions::Precision::Faster &&
                 options.convolutions != UpscalerOptions::Convolutions::Winograd);
            // For example, "faster without its calibration" asked for int8, got f32 and is
            // flagged; "winograd, faster" does not count as asking, so its f32 is not flagged.
            QCOMPARE(choice.int8Unavailable,
                     askedInt8 && choice.precision != DnnlNetwork::Precision::Int8);
        } catch (const UpscalerError &error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(fails, qPrintable(message));
            // Names what the processor lacks, and what it has.
            QVERIFY2(message.contains(expected), qPrintable(message));
            // The "in f32" error concerns the combination of options, not the processor, so only
            // the other errors must also say "has " plus the processor's name.
            if (expected != QLatin1String("in f32"))
                QVERIFY2(message.contains(QStringLiteral("has ") + processor), qPrintable(message));
        }
    }
};

// Runs the test class with a non-GUI application object.
QTEST_GUILESS_MAIN(UpscalerGraphTest)
#include "tst_upscaler_graph.moc"
