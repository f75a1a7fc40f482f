import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import zelvan.sdk.FpTemplateChecker;
import zelvan.sdk.MatchingParameters;
import zelvan.sdk.Matcher;
import zelvan.sdk.RawImage;
import zelvan.sdk.TemplateCreator;
import zelvan.sdk.WsqImage;
import zelvan.sdk.candidates_string;

/**
 * Enrols fingerprints and identifies probes with the classes of zelvan.sdk: a template per
 * image (raw pixels of a binary PGM, or a WSQ file), checked, one-finger records enrolled,
 * every probe searched against the gallery, one genuine and one impostor pair verified, and
 * the rank-1 rate. A file that cannot be read as an image, and a malformed list line, are
 * reported in one line each and skipped.
 *
 * <p>Usage: {@code java -cp zelvanfp.jar:<this sample> -Djava.library.path=<folder of
 * libzelvanfp_jni.so> EnrolAndIdentify <list file | FVC folder>}. A list file names one image
 * per line: file, finger position, {@code enrol} or {@code probe}, and the identifier of the
 * image's record (for a probe: its mates' identifiers, separated by commas, when the same finger
 * is enrolled more than once). An FVC folder holds {@code FFF_I.pgm}
 * (finger FFF, impression I): impression 1 is enrolled under FFF, the others are probes.
 */
public final class EnrolAndIdentify {
    /** An image, its finger position, its role, and its record's (or its mates') identifier(s). */
    record Image(Path file, int finger, boolean enrol, String id) {
        /** The identifiers of a probe's mates. */
        List<String> mates() {
            return List.of(id.split(","));
        }
    }

    /** FVC prints have no known finger position: they are all filed as right index fingers. */
    private static final int FVC_FINGER = 2;
    /**
     * Verification similarity from which two prints are taken as one finger: a false match rate
     * of about 0.1 % at a rotation limit of 60 degrees (measured on the FVC sets, see
     * ZelvanFinger.h).
     */
    private static final double SAME_FINGER = 0.32;
    /** Image quality below which a capture should be repeated (see ZelvanFinger.h). */
    private static final int RECAPTURE_BELOW = 40;

    private final TemplateCreator creator = new TemplateCreator();
    private final FpTemplateChecker checker = new FpTemplateChecker();
    private final Matcher matcher = new Matcher();
    private final MatchingParameters parameters = new MatchingParameters(0, 60, 60, 0);
    private long creatorHandle;
    private long checkerHandle;
    private long matcherHandle;

    public static void main(String[] args) {
        if (args.length != 1) {
            System.err.println("usage: EnrolAndIdentify <list file | FVC folder>");
            System.exit(2);
        }
        Path source = Paths.get(args[0]);
        List<Image> images;
        try {
            images = Files.isDirectory(source) ? fvcFolder(source) : listFile(source);
        } catch (IOException e) {
            System.err.printf("cannot read %s%s%n", source, Files.exists(source) ? "" : ": no such file");
            System.exit(2);
            return;
        }
        EnrolAndIdentify sample = new EnrolAndIdentify();
        int status;
        try {
            status = sample.run(images);
        } finally {
            sample.cancel();
        }
        System.exit(status);
    }

    static List<Image> listFile(Path list) throws IOException {
        List<Image> images = new ArrayList<>();
        int number = 0;
        for (String line : Files.readAllLines(list)) {
            ++number;
            String[] f = line.trim().split("\\s+");
            if (f[0].isEmpty() || f[0].startsWith("#")) {
                continue;
            }
            int finger = f.length == 4 && f[1].matches("\\d{1,2}") ? Integer.parseInt(f[1]) : 0;
            if (finger < 1 || finger > 10 || !(f[2].equals("enrol") || f[2].equals("probe"))) {
                System.out.printf("skipped %s line %d: expected file, finger position 1..10, enrol or probe, identifier%n",
                        list.getFileName(), number);
                continue;
            }
            images.add(new Image(list.resolveSibling(f[0]), finger, f[2].equals("enrol"), f[3]));
        }
        return images;
    }

    static List<Image> fvcFolder(Path folder) throws IOException {
        Pattern name = Pattern.compile("(\\d+)_(\\d+)\\.pgm");
        try (Stream<Path> files = Files.list(folder)) {
            return files.sorted().map(p -> name.matcher(p.getFileName().toString())).filter(m -> m.matches())
                    .map(m -> new Image(folder.resolve(m.group()), FVC_FINGER, m.group(2).equals("1"), m.group(1)))
                    .collect(Collectors.toList());
        }
    }

    int run(List<Image> images) {
        creatorHandle = creator.create_();
        checkerHandle = checker.create_();
        matcherHandle = matcher.create_();
        if (creatorHandle == 0 || checkerHandle == 0) {
            System.out.println("the template creator or checker cannot be created");
            return 1;
        }
        if (matcherHandle == 0) {
            System.out.println("Matcher.create_ gave 0: no matcher in this build of libzelvanfp");
            return 3;
        }
        System.out.printf("columns: image, finger position, template size, quality 0..100 (capture again below %d), template check%n",
                RECAPTURE_BELOW);
        Map<Image, byte[]> templates = new LinkedHashMap<>();
        List<Image> usable = new ArrayList<>();
        for (Image image : images) {
            Object input = readImage(image);
            if (input instanceof String) {
                System.out.printf("skipped %s: %s%n", image.file().getFileName(), input);
                continue;
            }
            usable.add(image);
            byte[] t = template(image, input);
            if (t != null) {
                templates.put(image, t);
            }
        }
        Map<String, Image> enrolled = new LinkedHashMap<>();
        templates.forEach((image, t) -> {
            if (image.enrol()) {
                int code = matcher.insertRecord_(matcherHandle, image.id(), record(image.finger(), t));
                if (code == 0) {
                    enrolled.put(image.id(), image);
                } else {
                    System.out.printf("%s: insertRecord_ gave %d (%s)%n", image.file().getFileName(), code, meaning(code));
                }
            }
        });
        System.out.printf("enrolled %d records%n", matcher.getFinalGallerySize_(matcherHandle));
        System.out.println("columns: probe, its mates' identifiers, whether a mate ranks first, then the best candidates"
                + " with their identification similarity (one finger reaches at most 0.3)");
        int probes = 0;
        int first = 0;
        for (Image probe : usable) {
            if (probe.enrol()) {
                continue;
            }
            ++probes; // a probe without a template, or whose search fails, counts as a miss
            byte[] t = templates.get(probe);
            ArrayList<candidates_string> found = t == null ? null : matcher.identify_record_(matcherHandle, parameters, record(probe.finger(), t), 1, 3);
            if (found == null) {
                System.out.printf("probe %s: %s%n", probe.file().getFileName(), t == null ? "no template" : "identify_record_ failed");
                continue;
            }
            boolean hit = !found.isEmpty() && probe.mates().contains(found.get(0).id);
            first += hit ? 1 : 0;
            System.out.printf("probe %-14s mate %-4s %s  best:%s%n", probe.file().getFileName(), probe.id(), hit ? "first" : "MISSED",
                    found.stream().map(c -> String.format(" %s (%.4f)", c.id, c.score)).collect(Collectors.joining()));
        }
        verifyPairs(templates, enrolled);
        System.out.printf("rank-1: %d of %d probes identified first (%.1f %%)%n", first, probes, probes == 0 ? 0.0 : 100.0 * first / probes);
        return 0;
    }

    /**
     * The image of a file: a {@link WsqImage} for a .wsq file, else a {@link RawImage} from a
     * binary 8-bit PGM; a String saying why when the file cannot be read as one.
     */
    static Object readImage(Image image) {
        byte[] bytes;
        try {
            bytes = Files.readAllBytes(image.file());
        } catch (IOException | SecurityException e) {
            return Files.exists(image.file()) ? "cannot be read" : "no such file";
        }
        if (image.file().toString().endsWith(".wsq")) {
            return bytes.length == 0 ? "empty file" : new WsqImage(image.finger(), bytes.length, bytes);
        }
        // Binary PGM: "P5", width, height, maxval (each after white space or comment lines),
        // one white-space byte, then width x height pixels.
        int[] at = {2};
        if (bytes.length < 2 || bytes[0] != 'P' || bytes[1] != '5') {
            return "not a binary PGM (no P5)";
        }
        long width = pgmNumber(bytes, at);
        long height = pgmNumber(bytes, at);
        long maxval = pgmNumber(bytes, at);
        if (width < 1 || height < 1 || maxval < 1 || maxval > 255 || at[0] >= bytes.length) {
            return "not an 8-bit binary PGM (bad header)";
        }
        long pixels = width * height;
        long present = bytes.length - (at[0] + 1L);
        if (present < pixels) {
            return String.format("truncated: %d of %d x %d pixels", present, width, height);
        }
        int start = at[0] + 1;
        return new RawImage(image.finger(), (int) width, (int) height, Arrays.copyOfRange(bytes, start, start + (int) pixels));
    }

    /** The decimal number of a PGM header from at[0] on (white space and comments skipped); -1 if none. */
    static long pgmNumber(byte[] b, int[] at) {
        int i = at[0];
        while (i < b.length && (Character.isWhitespace(b[i]) || b[i] == '#')) {
            if (b[i] == '#') {
                while (i < b.length && b[i] != '\n') {
                    ++i;
                }
            } else {
                ++i;
            }
        }
        long value = -1;
        for (; i < b.length && b[i] >= '0' && b[i] <= '9' && value < 100000; ++i) {
            value = (value < 0 ? 0 : value * 10) + (b[i] - '0');
        }
        at[0] = i;
        return value;
    }

    /** Template of one image, fetched and checked; null (and a line saying why) on failure. */
    byte[] template(Image image, Object input) {
        // Out-values go into boxes of our own: an autoboxed Integer 0 or any Byte is the JVM's
        // shared box of its value, which the binding refuses. Only the deprecated constructors
        // make one, hence the warning suppressed on these declarations alone.
        @SuppressWarnings("removal") Integer size = new Integer(0);
        @SuppressWarnings("removal") Byte quality = new Byte((byte) 0);
        int code = input instanceof WsqImage wsq
                ? creator.createTemplate_(creatorHandle, wsq, size, quality)
                : creator.createTemplate_(creatorHandle, (RawImage) input, size, quality);
        if (code != 0) {
            System.out.printf("%s: createTemplate_ gave %d (%s)%n", image.file().getFileName(), code, meaning(code));
            return null;
        }
        byte[] t = new byte[size.intValue()];
        creator.getTemplate_(creatorHandle, t);
        boolean valid = checker.check_(checkerHandle, t);
        int q = quality.byteValue();
        System.out.printf("%-14s finger %2d  %5d bytes  quality %3d%s  check %s%n", image.file().getFileName(), image.finger(), t.length,
                q, q < RECAPTURE_BELOW ? " (low)" : "", valid ? "passed" : "FAILED");
        return valid ? t : null;
    }

    /**
     * One genuine and one impostor pair for the first probe with an enrolled mate: the impostor is
     * the first enrolled record that is not a mate, placed at the probe's finger position.
     */
    void verifyPairs(Map<Image, byte[]> templates, Map<String, Image> enrolled) {
        for (Map.Entry<Image, byte[]> e : templates.entrySet()) {
            Image probe = e.getKey();
            Image mate = enrolled.get(probe.mates().get(0));
            Image other = enrolled.values().stream().filter(g -> !probe.mates().contains(g.id())).findFirst().orElse(null);
            if (probe.enrol() || mate == null || other == null) {
                continue;
            }
            System.out.printf("verification: similarity 0..1, the same finger from %.2f (false match rate 0.1 %%)%n", SAME_FINGER);
            for (Image g : new Image[] {mate, other}) {
                @SuppressWarnings("removal") Double similarity = new Double(0); // a box of our own
                long code = matcher.verify_record_(matcherHandle, parameters, record(probe.finger(), e.getValue()),
                        record(probe.finger(), templates.get(g)), similarity);
                System.out.printf("verify %s with %s (%s): %s%n", probe.file().getFileName(), g.file().getFileName(), g == mate ? "genuine" : "impostor",
                        code != 0 ? "code " + code + " (" + meaning(code) + ")"
                                : String.format("similarity %.4f, %s", similarity, similarity >= SAME_FINGER ? "same finger" : "different fingers"));
            }
            return;
        }
        System.out.println("verification skipped: no probe with a template has both an enrolled mate and an enrolled"
                + " record of another finger");
    }

    /** A one-finger record: element finger - 1 holds the template, the others are absent. */
    static byte[][] record(int finger, byte[] template) {
        byte[][] r = new byte[10][];
        r[finger - 1] = template;
        return r;
    }

    /** The result codes of the zelvan.sdk methods (listed in zelvanfp/ZelvanFinger.h). */
    static String meaning(long code) {
        switch ((int) code) {
            case -1: return "no object, or a bad argument";
            case 2: return "out of memory";
            case 3: return "image larger than 4096 pixels a side";
            case 4: return "bad image";
            case 5: return "extraction failed";
            case 6: return "bad finger position";
            case 7: case 8: case 9: return "WSQ decoding failed";
            case 10: return "comparison failed";
            case 11: return "bad template";
            case 12: return "nothing to compare";
            case 13: return "bad argument, parameters out of range or identifier not 1 to 20 digits";
            case 15: return "damaged search key: rebuild the gallery";
            case 17: return "search key too large";
            case 18: return "no finger usable for search";
            case 20: return "identifier already enrolled";
            case 21: return "search failed (gallery empty?)";
            case 23: return "gallery full";
            case 24: return "identifier not enrolled";
            case 100: return "unexpected failure";
            default: return "see the result codes";
        }
    }

    void cancel() {
        matcher.cancel_(matcherHandle);
        checker.cancel_(checkerHandle);
        creator.cancel_(creatorHandle);
        matcherHandle = checkerHandle = creatorHandle = 0;
    }
}
